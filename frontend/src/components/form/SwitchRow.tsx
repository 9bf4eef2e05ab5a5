import { useId, type ReactNode } from "react";

import { Switch } from "@/components/ui/switch";

export interface SwitchRowProps {
  label: ReactNode;
  hint?: ReactNode;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
}

/** Label and hint on the left, an on/off switch on the right. */
export function SwitchRow({ label, hint, checked, onCheckedChange, disabled }: SwitchRowProps) {
  const id = useId();
  return (
    <div data-slot="switch-row" className="flex items-center justify-between gap-4">
      <div className="flex min-w-0 flex-col gap-0.5">
        <label htmlFor={id} className="text-sm font-medium">
          {label}
        </label>
        {hint ? (
          <div id={`${id}hint`} className="text-xs text-muted-foreground">
            {hint}
          </div>
        ) : null}
      </div>
      <Switch
        id={id}
        aria-describedby={hint ? `${id}hint` : undefined}
        checked={checked}
        onCheckedChange={onCheckedChange}
        disabled={disabled}
      />
    </div>
  );
}

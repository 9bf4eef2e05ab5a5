import { useId, type ReactNode } from "react";

import { Checkbox } from "@/components/ui/checkbox";
import { cn } from "@/lib/utils";

export interface CheckboxRowProps {
  label: ReactNode;
  /** Said when the pointer rests on the row. */
  title?: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
}

/** A check box with its label after it, the whole label a target. */
export function CheckboxRow({
  label,
  title,
  checked,
  onCheckedChange,
  disabled,
}: CheckboxRowProps) {
  const id = useId();
  return (
    <div data-slot="checkbox-row" className="flex items-center gap-2" title={title}>
      <Checkbox
        id={id}
        checked={checked}
        onChange={(event) => onCheckedChange(event.target.checked)}
        disabled={disabled}
      />
      <label htmlFor={id} className={cn("text-sm", disabled && "cursor-not-allowed opacity-50")}>
        {label}
      </label>
    </div>
  );
}

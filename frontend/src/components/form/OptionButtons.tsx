import { Button } from "@/components/ui/button";

import { useFieldGroupProps } from "./fieldIds";

export interface OptionButtonsProps<T extends string> {
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  disabled?: boolean;
}

/** A wrapping row of choices; the current one shows as pressed. */
export function OptionButtons<T extends string>({
  value,
  options,
  onChange,
  disabled,
}: OptionButtonsProps<T>) {
  const group = useFieldGroupProps();
  return (
    <div data-slot="option-buttons" className="flex flex-wrap gap-1.5" {...group}>
      {options.map((option) => {
        const pressed = option.value === value;
        return (
          <Button
            key={option.value}
            type="button"
            size="sm"
            variant={pressed ? "default" : "outline"}
            aria-pressed={pressed}
            disabled={disabled}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </Button>
        );
      })}
    </div>
  );
}

import { Button } from "@/components/ui/button";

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
  return (
    <div data-slot="option-buttons" className="flex flex-wrap gap-1.5">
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

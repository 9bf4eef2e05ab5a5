import { useId } from "react";

import { Slider } from "@/components/ui/slider";

export interface SliderRowProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  suffix?: string;
  onValueChange: (value: number) => void;
  disabled?: boolean;
}

/** The label and the value above a slider from min to max. */
export function SliderRow({
  label,
  value,
  min,
  max,
  step = 1,
  suffix = "",
  onValueChange,
  disabled,
}: SliderRowProps) {
  const id = useId();
  return (
    <div data-slot="slider-row" className="flex flex-col gap-2">
      <div className="flex items-center justify-between text-sm">
        <span id={id}>{label}</span>
        <span data-slot="slider-value" className="text-muted-foreground tabular-nums">
          {value}
          {suffix}
        </span>
      </div>
      <Slider
        aria-labelledby={id}
        thumbLabel={label}
        value={[value]}
        min={min}
        max={max}
        step={step}
        disabled={disabled}
        onValueChange={(values) => {
          if (values.length > 0) onValueChange(values[0]);
        }}
      />
    </div>
  );
}

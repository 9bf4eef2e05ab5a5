import { Button } from "@/components/ui/button";
import { normalizeColor } from "@/lib/settings";
import { cn } from "@/lib/utils";

import { useFieldGroupProps } from "./fieldIds";

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

interface Preset<V> {
  label: string;
  value: V;
}

interface ColorChoicesProps<V extends string | null> {
  value: V;
  presets: readonly Preset<V>[];
  onChange: (value: V | string) => void;
  customLabel: string;
  customSelected: boolean;
  chooserValue: string;
  disabled?: boolean;
}

function ColorChoices<V extends string | null>({
  value,
  presets,
  onChange,
  customLabel,
  customSelected,
  chooserValue,
  disabled,
}: ColorChoicesProps<V>) {
  const group = useFieldGroupProps();
  return (
    <div data-slot="color-picker" className="flex flex-wrap items-center gap-1.5" {...group}>
      {presets.map((preset) => {
        const pressed = preset.value === value;
        return (
          <Button
            key={preset.label}
            type="button"
            size="sm"
            variant={pressed ? "secondary" : "outline"}
            aria-pressed={pressed}
            disabled={disabled}
            className={cn(pressed && "ring-2 ring-ring/60")}
            onClick={() => onChange(preset.value)}
          >
            {preset.value !== null ? (
              <span
                data-slot="color-dot"
                aria-hidden="true"
                className="size-3 rounded-full border border-swatch-ring"
                style={{ backgroundColor: preset.value }}
              />
            ) : null}
            {preset.label}
          </Button>
        );
      })}
      <label
        data-slot="color-custom"
        data-selected={customSelected ? "true" : "false"}
        className={cn(
          "inline-flex h-8 items-center gap-1.5 rounded-md border border-border px-2 text-sm",
          customSelected && "bg-secondary ring-2 ring-ring/60",
          disabled && "pointer-events-none opacity-50",
        )}
      >
        自定义
        <input
          type="color"
          aria-label={customLabel}
          value={chooserValue}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value.toLowerCase())}
          className={cn(
            "h-5 w-7 cursor-pointer rounded border-0 bg-transparent p-0",
            "[&::-webkit-color-swatch-wrapper]:p-0",
            "[&::-webkit-color-swatch]:rounded-sm [&::-webkit-color-swatch]:border [&::-webkit-color-swatch]:border-swatch-ring",
          )}
        />
      </label>
    </div>
  );
}

export interface ColorPickerProps {
  value: string;
  presets: readonly { label: string; value: string }[];
  onChange: (value: string) => void;
  disabled?: boolean;
}

/** Colour presets and a custom colour chooser; colours are "#" and six lower-case digits. */
export function ColorPicker({ value, presets, onChange, disabled }: ColorPickerProps) {
  return (
    <ColorChoices<string>
      value={value}
      presets={presets}
      onChange={onChange}
      customLabel="自定义颜色"
      customSelected={!presets.some((p) => p.value === value)}
      chooserValue={HEX_COLOR.test(value) ? value : "#ffffff"}
      disabled={disabled}
    />
  );
}

const LOGO_PRESETS: readonly Preset<string | null>[] = [
  { label: "原色", value: null },
  { label: "白色", value: "#ffffff" },
  { label: "黑色", value: "#000000" },
];

export interface LogoColorPickerProps {
  /** null keeps the logo's own colours. */
  value: string | null;
  onChange: (value: string | null) => void;
  disabled?: boolean;
}

export function LogoColorPicker({ value, onChange, disabled }: LogoColorPickerProps) {
  return (
    <ColorChoices<string | null>
      value={value}
      presets={LOGO_PRESETS}
      onChange={onChange}
      customLabel="自定义 Logo 颜色"
      customSelected={value !== null && value !== "#ffffff" && value !== "#000000"}
      chooserValue={normalizeColor(value) ?? "#ffffff"}
      disabled={disabled}
    />
  );
}

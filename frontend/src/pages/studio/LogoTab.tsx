/** The "Logo" tab: whether the logo is burned in, and its colour, corner, width, opacity and margin. */
import { FormField, LogoColorPicker, OptionButtons, SliderRow, SwitchRow } from "@/components/form";
import { LOGO_POSITION_OPTIONS } from "@/lib/options";
import { shallowEqual, useJob, useSettings, useStudio } from "@/state";

export function LogoTab() {
  const studio = useStudio();
  const busy = useJob((j) => j.busy);
  const s = useSettings(
    (v) => ({
      logoEnabled: v.logoEnabled,
      logoColor: v.logoColor,
      logoPosition: v.logoPosition,
      logoWidth: v.logoWidth,
      logoOpacity: v.logoOpacity,
      logoMargin: v.logoMargin,
    }),
    shallowEqual,
  );
  return (
    <div className="flex flex-col gap-4">
      <SwitchRow
        label="叠加 Logo"
        checked={s.logoEnabled}
        onCheckedChange={studio.setLogoEnabled}
        disabled={busy}
      />
      {s.logoEnabled ? (
        <>
          <FormField label="颜色">
            <LogoColorPicker value={s.logoColor} onChange={studio.setLogoColor} disabled={busy} />
          </FormField>
          <FormField label="位置">
            <OptionButtons
              value={s.logoPosition}
              options={LOGO_POSITION_OPTIONS}
              onChange={studio.setLogoPosition}
              disabled={busy}
            />
          </FormField>
          <div className="grid gap-4 sm:grid-cols-3">
            <SliderRow
              label="宽度"
              value={s.logoWidth}
              min={6}
              max={36}
              suffix="%"
              onValueChange={studio.setLogoWidth}
              disabled={busy}
            />
            <SliderRow
              label="不透明度"
              value={Math.round(s.logoOpacity * 100)}
              min={20}
              max={100}
              suffix="%"
              onValueChange={(value) => studio.setLogoOpacity(value / 100)}
              disabled={busy}
            />
            <SliderRow
              label="边距"
              value={s.logoMargin}
              min={0}
              max={160}
              suffix=" px"
              onValueChange={studio.setLogoMargin}
              disabled={busy}
            />
          </div>
        </>
      ) : null}
    </div>
  );
}

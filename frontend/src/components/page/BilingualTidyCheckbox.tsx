/** The tidy's one setting beside its button: a bilingual file as well. */
import { CheckboxRow } from "@/components/form";
import { useJob, useSettings, useStudio } from "@/state";

export const BILINGUAL_TIDY_LABEL = "同时生成双语字幕（中文 + 原文）";
export const BILINGUAL_TIDY_TITLE =
  "翻译外语字幕时，在中文字幕旁另存一份 .bilingual.srt：每条中文下面是原文。字幕本来是中文时不生成。";

export function BilingualTidyCheckbox() {
  const { setTidyBilingual } = useStudio();
  const checked = useSettings((s) => s.tidyBilingual);
  const busy = useJob((j) => j.busy);
  return (
    <CheckboxRow
      label={BILINGUAL_TIDY_LABEL}
      title={BILINGUAL_TIDY_TITLE}
      checked={checked}
      onCheckedChange={setTidyBilingual}
      disabled={busy}
    />
  );
}

/** What the batch's page shows of the studio's settings it takes. */
import type { BatchChoices } from "@/lib/batch";
import type { DubBackground, SubtitleMode } from "@/lib/options";

/** What stays under the voice, in a word or two. */
const BACKGROUND_SHORT: Record<DubBackground, string | null> = {
  replace: null,
  duck: "压低原声",
  separate: "去掉原人声",
};

/** The caption languages offered for 网站字幕优先; "" takes the site's first. */
export const CAPTION_LANGUAGES: readonly { value: string; label: string }[] = [
  { value: "", label: "网站的第一种字幕" },
  { value: "en", label: "英语" },
  { value: "ja", label: "日语" },
  { value: "ko", label: "韩语" },
  { value: "zh-Hans", label: "中文（简体）" },
  { value: "zh-Hant", label: "中文（繁体）" },
  { value: "fr", label: "法语" },
  { value: "de", label: "德语" },
  { value: "es", label: "西班牙语" },
  { value: "ru", label: "俄语" },
];

/** "字号 22 · 微软雅黑 · Logo：内置 Logo", or "· 不加 Logo". */
export function styleSummary({
  fontSize,
  font,
  logo,
}: {
  fontSize: number;
  font: string;
  /** The logo's name, or null without one. */
  logo: string | null;
}): string {
  return `字号 ${Math.round(fontSize)} · ${font} · ${logo === null ? "不加 Logo" : `Logo：${logo}`}`;
}

/**
 * The steps ticked, in one line, as the section shows them folded:
 * "网站字幕（英语）→ 翻译整理（双语）→ 配音 → 导出（字幕轨）".
 */
export function stepsSummary(
  choices: BatchChoices,
  settings: {
    captionLanguage: string;
    tidyBilingual: boolean;
    dubBackground: DubBackground;
    subtitleMode: SubtitleMode;
  },
): string {
  const language =
    CAPTION_LANGUAGES.find((l) => l.value === settings.captionLanguage)?.label ??
    settings.captionLanguage;
  const steps = [
    choices.subtitles === "speech"
      ? "语音识别字幕"
      : `网站字幕（${settings.captionLanguage === "" ? "第一种" : language}）`,
  ];
  if (choices.translate) steps.push(settings.tidyBilingual ? "翻译整理（双语）" : "翻译整理");
  if (choices.review) steps.push("校对");
  if (choices.dub) {
    const background = BACKGROUND_SHORT[settings.dubBackground];
    steps.push(background === null ? "配音" : `配音（${background}）`);
  }
  if (choices.export)
    steps.push(settings.subtitleMode === "track" ? "导出（字幕轨）" : "导出（烧录字幕）");
  return steps.join(" → ");
}

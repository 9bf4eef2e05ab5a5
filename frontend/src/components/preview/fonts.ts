/**
 * The preview's subtitle fonts: the families each font choice names, with the
 * installed look-alikes that the export burns with when the named family is
 * missing (this system has no Microsoft YaHei or SimSun), and the measure of
 * a font's cell that the overlay needs to size its text like the export.
 */
import { fontFamilyFor } from "@/lib/options";

/** The export's look-alikes for each family, in the order it tries them. */
const LOOK_ALIKES: Record<string, readonly string[]> = {
  "Microsoft YaHei": [
    "Noto Sans CJK SC",
    "Source Han Sans SC",
    "WenQuanYi Micro Hei",
    "Droid Sans Fallback",
  ],
  SimHei: ["Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Zen Hei", "Droid Sans Fallback"],
  SimSun: ["Noto Serif CJK SC", "Source Han Serif SC", "AR PL UMing CN", "Noto Sans CJK SC"],
  KaiTi: ["AR PL UKai CN", "AR PL KaitiM GB", "Noto Serif CJK SC", "Noto Sans CJK SC"],
  FangSong: ["AR PL UMing CN", "Noto Serif CJK SC", "Noto Sans CJK SC"],
  Arial: ["Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans", "Noto Sans CJK SC"],
};

const GENERIC = new Set(["sans-serif", "serif"]);

/** The font choice's families, then the export's look-alikes, then the generic family. */
export function previewFontFamilies(fontId: string): string[] {
  const named = fontFamilyFor(fontId);
  const own = named.filter((f) => !GENERIC.has(f));
  const generic = named.filter((f) => GENERIC.has(f));
  const alikes = own.flatMap((f) => LOOK_ALIKES[f] ?? []);
  return [...new Set([...own, ...alikes, ...generic])];
}

/** The same list as a CSS font-family value. */
export function previewFontFamilyCss(fontId: string): string {
  return previewFontFamilies(fontId)
    .map((f) => (GENERIC.has(f) ? f : `"${f}"`))
    .join(", ");
}

const measured = new Map<string, number | null>();

/**
 * The font's em divided by its ascent + descent, as the page's text engine
 * sees the first installed family of the list; null when it cannot be measured.
 */
export function measureEmPerCell(fontFamilyCss: string): number | null {
  if (measured.has(fontFamilyCss)) return measured.get(fontFamilyCss)!;
  let ratio: number | null = null;
  try {
    const context = document.createElement("canvas").getContext("2d");
    if (context) {
      context.font = `100px ${fontFamilyCss}`;
      const metrics = context.measureText("字");
      const cell = metrics.fontBoundingBoxAscent + metrics.fontBoundingBoxDescent;
      if (Number.isFinite(cell) && cell > 0) ratio = 100 / cell;
    }
  } catch {
    ratio = null;
  }
  measured.set(fontFamilyCss, ratio);
  return ratio;
}

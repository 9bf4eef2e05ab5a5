import { describe, expect, it } from "vitest";

import { previewFontFamilies, previewFontFamilyCss } from "@/components/preview/fonts";

describe("preview fonts", () => {
  it("name the font choice first, then the export's look-alikes, then the generic family", () => {
    expect(previewFontFamilies("microsoft-yahei")).toEqual([
      "Microsoft YaHei",
      "微软雅黑",
      "Noto Sans CJK SC",
      "Source Han Sans SC",
      "WenQuanYi Micro Hei",
      "Droid Sans Fallback",
      "sans-serif",
    ]);
    expect(previewFontFamilies("simsun").slice(0, 3)).toEqual([
      "SimSun",
      "宋体",
      "Noto Serif CJK SC",
    ]);
    expect(previewFontFamilies("unknown")).toEqual(previewFontFamilies("microsoft-yahei"));
    expect(previewFontFamilyCss("arial")).toBe(
      '"Arial", "Liberation Sans", "Arimo", "Nimbus Sans", "DejaVu Sans", "Noto Sans CJK SC", sans-serif',
    );
  });
});

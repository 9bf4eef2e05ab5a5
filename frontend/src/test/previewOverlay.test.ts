import { describe, expect, it } from "vitest";

import {
  cuesAt,
  logoPlacement,
  outlineShadow,
  overlayLines,
  subtitlePlacement,
  type SubtitleLook,
} from "@/components/preview/overlay";
import type { SubtitleCue } from "@/lib/types";

const cue = (start: number, end: number, text: string): SubtitleCue => ({
  start,
  end,
  text,
  time: "",
});

/** The texts of every cue on screen at `time`, in list order, one per line. */
const textAt = (cues: readonly SubtitleCue[] | null, time: number) =>
  cuesAt(cues, time)
    .map((c) => c.text)
    .join("\n");

describe("cuesAt", () => {
  const cues = [
    cue(1, 3, "甲"),
    cue(2, 4, "乙"),
    cue(5, 6, "   "),
    cue(6, 8, "丙\n丁"),
    cue(9, 10, "戊"),
  ];
  it.each([
    [0.5, ""],
    [1, "甲"],
    [2.5, "甲\n乙"], // overlapping cues, one per line in list order
    [3, "乙"], // a cue that ends at the time is gone
    [4, ""],
    [5.5, ""], // blanks show nothing
    [7, "丙\n丁"],
    [10, ""],
  ])("at %s s shows %j", (time, text) => {
    expect(textAt(cues, time)).toBe(text);
  });

  it("shows nothing without cues", () => {
    expect(cuesAt(null, 1)).toEqual([]);
  });
});

describe("overlayLines", () => {
  const cues = [
    cue(1, 3, "你好\nHello\n\nthere"),
    cue(1, 3, "未翻译 untranslated"),
    cue(1, 3, "世界\nWorld"),
  ];
  it("draws every line after a bilingual cue's first as an original line", () => {
    expect(overlayLines(cues, true)).toEqual([
      { text: "你好", original: false },
      { text: "Hello", original: true },
      { text: "there", original: true },
      { text: "未翻译 untranslated", original: false },
      { text: "世界", original: false },
      { text: "World", original: true },
    ]);
  });

  it("draws every line at one size for another subtitle", () => {
    expect(overlayLines(cues, false).map((l) => l.original)).toEqual(Array(6).fill(false));
  });
});

const look = (over: Partial<SubtitleLook> = {}): SubtitleLook => ({
  fontSize: 22,
  subtitleMargin: 48,
  subtitleMarginLeft: 24,
  subtitleMarginRight: 24,
  subtitleOutline: true,
  subtitleOutlineColor: "#000000",
  ...over,
});

describe("subtitlePlacement without font metrics", () => {
  it.each([
    // box height, font size → font px, outline offset d
    [144, 14, 8, 1], // scale 0.5: 7 px is raised to the smallest 8 px
    [144, 22, 11, 1],
    [72, 22, 8, 0.6], // a 0.5 px outline is drawn at 0.6 px
    [288, 22, 22, 2],
    [0, 22, 22, 2], // not measured yet: scale 1
  ])("a %s px high box with font size %s draws %s px text, %s px outline", (h, size, px, d) => {
    const p = subtitlePlacement({ width: (h * 16) / 9, height: h }, look({ fontSize: size }), null);
    expect(p.fontSize).toBeCloseTo(px, 6);
    expect(p.lineHeight).toBe(1.3);
    expect(p.textShadow.split(", ")[0]).toBe(`${d}px 0px 0 #000000`);
  });

  it("scales the bottom margin by the height and the side margins by the width, as the export does", () => {
    // A 16:9 picture 1280 × 720: the export's script is 384 × 288.
    const p = subtitlePlacement(
      { width: 1280, height: 720 },
      look({ subtitleMarginLeft: 96 }),
      null,
    );
    expect(p.bottom).toBe(120);
    expect(p.left).toBe(320);
    expect(p.right).toBe(80);
  });

  it("draws no outline when it is off", () => {
    expect(
      subtitlePlacement({ width: 640, height: 360 }, look({ subtitleOutline: false }), null)
        .textShadow,
    ).toBe("");
  });
});

describe("subtitlePlacement with the font's cell measured", () => {
  it("sizes the font's cell (ascent + descent) as the export does, and spaces lines by one cell", () => {
    // Noto Sans CJK: ascent + descent is 1.45 em.
    const emPerCell = 1 / 1.45;
    const p = subtitlePlacement({ width: 1280, height: 720 }, look(), emPerCell);
    expect(p.fontSize).toBeCloseTo((22 * 2.5) / 1.45, 6);
    expect(p.fontSize * p.lineHeight).toBeCloseTo(22 * 2.5, 6);
  });

  it("keeps the smallest font size", () => {
    const p = subtitlePlacement({ width: 128, height: 72 }, look({ fontSize: 14 }), 0.5);
    expect(p.fontSize).toBe(8);
    expect(p.lineHeight).toBe(2);
  });
});

describe("outlineShadow", () => {
  it("draws eight shadows: right, left, down, up, then the diagonals", () => {
    expect(outlineShadow(1, "#ffd400")).toBe(
      [
        "1px 0px 0 #ffd400",
        "-1px 0px 0 #ffd400",
        "0px 1px 0 #ffd400",
        "0px -1px 0 #ffd400",
        "1px 1px 0 #ffd400",
        "-1px 1px 0 #ffd400",
        "1px -1px 0 #ffd400",
        "-1px -1px 0 #ffd400",
      ].join(", "),
    );
  });
});

describe("logoPlacement", () => {
  const logo = { logoPosition: "top-right", logoWidth: 14, logoMargin: 32 };
  it.each([
    // box width, video width, corner → expected
    [640, 1280, "top-left", { width: 89.5, top: 16, left: 16 }],
    [640, 1280, "bottom-left", { width: 89.5, bottom: 16, left: 16 }],
    [640, 1280, "bottom-right", { width: 89.5, bottom: 16, right: 16 }],
    [640, 1280, "top-right", { width: 89.5, top: 16, right: 16 }],
    [640, 1280, "middle", { width: 89.5, top: 16, right: 16 }], // any other corner: top right
    [960, null, "top-right", { width: 134.5, top: 16, right: 16 }], // unknown width: 1920
    [960, 0, "top-right", { width: 134.5, top: 16, right: 16 }],
  ])("in a %s px box of a %s px video at %s", (box, video, corner, expected) => {
    const place = logoPlacement(box, { ...logo, logoPosition: corner }, video);
    expect(Object.keys(place).sort()).toEqual(Object.keys(expected).sort());
    for (const [key, value] of Object.entries(expected)) {
      expect(place[key as keyof typeof place]).toBeCloseTo(value, 1);
    }
  });

  it("never draws the logo narrower than the export's 32 video pixels", () => {
    // 6 % of a 320 px video is 19 px; the export draws 32.
    expect(logoPlacement(640, { ...logo, logoWidth: 6 }, 320).width).toBe(64);
  });
});

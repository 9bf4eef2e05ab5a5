import { describe, expect, it } from "vitest";

import {
  cuesToSrt,
  formatSrtTime,
  formatSrtTimeRange,
  mergeCues,
  splitAtSentenceEnds,
  splitCueAtCaret,
  splitCueProportionally,
  visibleCharCount,
} from "@/lib/cues";
import type { SubtitleCue } from "@/lib/types";

const cue = (start: number, end: number, text: string): SubtitleCue => ({
  start,
  end,
  text,
  time: "as in the file",
});

const bounds = (cues: SubtitleCue[] | null) => cues?.map((c) => [c.start, c.end]);

describe("SRT times", () => {
  it.each([
    [0, "00:00:00,000"],
    [3725.0004, "01:02:05,000"],
    [1.0005, "00:00:01,001"],
    [59.9996, "00:01:00,000"],
    [-3, "00:00:00,000"],
    [360000, "100:00:00,000"],
    [Number.NaN, "00:00:00,000"],
  ])("%s s is %s", (seconds, text) => {
    expect(formatSrtTime(seconds)).toBe(text);
  });

  it("joins a range with an arrow", () => {
    expect(formatSrtTimeRange(1, 2.5)).toBe("00:00:01,000 --> 00:00:02,500");
  });
});

describe("sentence pieces and weights", () => {
  it.each([
    ["你好。再见！", ["你好。", "再见！"]],
    ["Really?! Yes.", ["Really?", "!", "Yes."]],
    ["  一句话  ", ["一句话"]],
    ["a。 。b", ["a。", "。", "b"]],
    ["", []],
    ["问？", ["问？"]],
  ])("%j splits into %j", (text, pieces) => {
    expect(splitAtSentenceEnds(text)).toEqual(pieces);
  });

  it.each([
    ["a b\tc\n", 3],
    ["   ", 1],
    ["", 1],
    ["😀", 2],
    ["中　文", 2],
  ])("%j has %i visible characters", (text, count) => {
    expect(visibleCharCount(text)).toBe(count);
  });
});

describe("splitting a cue", () => {
  it("times two equal sentences by their share", () => {
    const parts = splitCueProportionally(cue(1, 4, "甲乙丙。丁戊己。"), ["甲乙丙。", "丁戊己。"]);
    expect(parts).toEqual([
      { start: 1, end: 2.5, text: "甲乙丙。", time: "00:00:01,000 --> 00:00:02,500" },
      { start: 2.5, end: 4, text: "丁戊己。", time: "00:00:02,500 --> 00:00:04,000" },
    ]);
  });

  it("keeps 0.05 s for short parts and room for those behind them", () => {
    const parts = splitCueProportionally(cue(10, 10.4, "x"), ["a", "b", "c".repeat(100)]);
    const [a, b, c] = parts!;
    expect(a.end).toBeCloseTo(10.05, 9);
    expect(b.end).toBeCloseTo(10.1, 9);
    expect(c.end).toBe(10.4);
    expect(c.start).toBe(b.end);
  });

  it("leaves each later part its 0.05 s when one part takes almost everything", () => {
    const parts = splitCueProportionally(cue(0, 1, "x"), ["a".repeat(1000), "b", "c"]);
    expect(bounds(parts)!.map(([s, e]) => [s, e].map((v) => Math.round(v * 1000)))).toEqual([
      [0, 900],
      [900, 950],
      [950, 1000],
    ]);
  });

  it.each<[string, SubtitleCue, string[]]>([
    ["a cue of 0.3 s", cue(1, 1.3, ""), ["一。", "二。"]],
    ["a single part", cue(1, 4, ""), ["一句。"]],
    ["parts that trim to one", cue(1, 4, ""), ["一句。", "  ", ""]],
    ["a cue of 0.399 s", cue(2, 2.399, ""), ["a", "b"]],
  ])("does not split %s", (_, c, parts) => {
    expect(splitCueProportionally(c, parts)).toBeNull();
  });

  it("counts durations in whole milliseconds, so 0.3 s to 0.7 s is long enough", () => {
    expect(0.7 - 0.3).toBeLessThan(0.4);
    expect(bounds(splitCueProportionally(cue(0.3, 0.7, ""), ["a", "b"]))).toEqual([
      [0.3, 0.5],
      [0.5, 0.7],
    ]);
  });

  it.each([
    ["at the start", 0, null],
    ["at the end", 5, null],
    ["in the middle", 2, ["He", "llo"]],
    ["before blanks only", 3, null],
  ])("at the caret %s", (_, caret, texts) => {
    const c = cue(0, 2, caret === 3 ? "abc   " : "Hello");
    expect(splitCueAtCaret(c, caret)?.map((p) => p.text) ?? null).toEqual(texts);
  });
});

describe("merging cues", () => {
  it("joins the trimmed texts with nothing between them and spans both", () => {
    const merged = mergeCues(cue(1, 2, " Hello "), { ...cue(2.5, 4, "world\n"), time: "other" });
    expect(merged).toEqual({
      start: 1,
      end: 4,
      text: "Helloworld",
      time: "00:00:01,000 --> 00:00:04,000",
    });
  });

  it.each<[string, [number, number], [number, number], [number, number]]>([
    ["a next cue that lies before the first", [10, 12], [3, 4], [3, 12]],
    ["a next cue inside the first", [1, 9], [2, 3], [1, 9]],
  ])("spans both cues for %s, so the merged cue never ends before it starts", (_, a, b, span) => {
    const merged = mergeCues(cue(a[0], a[1], "甲"), cue(b[0], b[1], "乙"));
    expect([merged.start, merged.end]).toEqual(span);
    expect(merged.time).toBe(formatSrtTimeRange(span[0], span[1]));
  });
});

describe("cuesToSrt", () => {
  it("numbers the blocks, keeps each timing line and ends with one line feed", () => {
    const cues = [
      { ...cue(1, 2, "one"), time: "00:00:01,000 --> 00:00:02,000" },
      { ...cue(3, 4, "two"), time: "00:00:03,000 --> 00:00:04,000" },
    ];
    expect(cuesToSrt(cues)).toBe(
      "1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:03,000 --> 00:00:04,000\ntwo\n",
    );
  });

  it.each([
    ["blank lines inside", "a\n\n\nb", "a\nb"],
    ["Windows line ends", "a\r\nb\r\n\r\nc", "a\nb\nc"],
    ["line feeds around", "\n\na\n", "a"],
    ["blanks kept", " a ", " a "],
  ])("cleans %s", (_, text, cleaned) => {
    expect(cuesToSrt([{ ...cue(0, 1, text), time: "T" }])).toBe(`1\nT\n${cleaned}\n`);
  });

  it("gives a lone line feed for no cues", () => {
    expect(cuesToSrt([])).toBe("\n");
  });
});

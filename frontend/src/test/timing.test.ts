import { describe, expect, it } from "vitest";

import { DEFAULT_LIMITS } from "@/lib/readingSpeed";
import {
  DEFAULT_FIX,
  fixTiming,
  oneLine,
  parseOffsetMs,
  parseTimeMs,
  scopeIndexes,
  shiftCues,
  splitLongCues,
  splitTextForLines,
  syncCues,
} from "@/lib/timing";
import type { SubtitleCue } from "@/lib/types";

const cue = (start: number, end: number, text = "字幕"): SubtitleCue => ({
  start,
  end,
  text,
  time: "as in the file",
  origin: 0,
});
const times = (cues: readonly SubtitleCue[]) => cues.map((c) => [c.start, c.end]);

describe("a time the user types", () => {
  it.each([
    ["00:01:02,500", 62_500],
    ["01:02:03,004", 3_723_004],
    ["12.5", 12_500],
    ["12,5", 12_500],
    ["62", 62_000],
    ["1:02.3", 62_300],
    ["1:2", 62_000],
    ["90:00", 5_400_000],
    ["100:00:00,000", 360_000_000],
    ["  0:00:01.0004 ", 1000],
    ["0.0005", 1],
    ["１：０２．５", 62_500],
    ["00：00：05，250", 5250],
    ["0", 0],
  ])("%j is %i ms", (text, ms) => {
    expect(parseTimeMs(text)).toBe(ms);
  });

  it.each([
    "",
    "abc",
    "-1",
    "1:60",
    "1:60:00",
    "1:2:3:4",
    "1.2.3",
    "12.",
    ".5",
    "1: 02",
    "1e3",
    "0x10",
    "Infinity",
    "1000:00:00",
  ])("%j is refused", (text) => {
    expect(parseTimeMs(text)).toBeNull();
  });

  it.each([
    ["-2.5", -2500],
    ["1.2", 1200],
    ["+0:01.5", 1500],
    ["－1", -1000],
    ["- 3", -3000],
    ["--1", null],
    ["", null],
  ])("the offset %j is %s ms", (text, ms) => {
    expect(parseOffsetMs(text)).toBe(ms);
  });
});

describe("which cues a shift moves", () => {
  it.each([
    ["all", [], null, [0, 1, 2, 3]],
    ["selected", [3, 1, 1, 9, -1], null, [1, 3]],
    ["fromCurrent", [], 2, [2, 3]],
    ["fromCurrent", [], null, []],
    ["fromCurrent", [], 7, []],
  ] as const)("%s with %j and current %s", (scope, selected, current, indexes) => {
    expect(scopeIndexes(4, scope, selected, current)).toEqual(indexes);
  });
});

describe("shifting", () => {
  const list = [cue(1, 2), cue(2.5, 4.2), cue(10, 12)];

  it.each([
    [
      [0, 1, 2],
      -1000,
      [
        [0, 1],
        [1.5, 3.2],
        [9, 11],
      ],
    ],
    [
      [0, 1, 2],
      1200,
      [
        [2.2, 3.2],
        [3.7, 5.4],
        [11.2, 13.2],
      ],
    ],
    [
      [2],
      -2500,
      [
        [1, 2],
        [2.5, 4.2],
        [7.5, 9.5],
      ],
    ],
  ])("cues %j by %i ms", (indexes, offset, expected) => {
    const shifted = shiftCues(list, indexes, offset);
    expect("cues" in shifted && times(shifted.cues)).toEqual(expected);
  });

  it("rewrites the timing lines of the cues it moves and no other", () => {
    const shifted = shiftCues(list, [1], 100);
    if (!("cues" in shifted)) throw new Error("refused");
    expect(shifted.cues[1].time).toBe("00:00:02,600 --> 00:00:04,300");
    expect(shifted.cues[0]).toBe(list[0]);
    expect(shifted.changed).toEqual([1]);
  });

  it("keeps what the timing line holds after its times", () => {
    const placed = { ...list[0], time: "00:00:01,000 --> 00:00:02,000  X1:10 X2:20" };
    const shifted = shiftCues([placed], [0], 500);
    expect("cues" in shifted && shifted.cues[0].time).toBe(
      "00:00:01,500 --> 00:00:02,500  X1:10 X2:20",
    );
  });

  it("refuses a shift before 0 and counts the cues that would fall there", () => {
    expect(shiftCues(list, [0, 1, 2], -2600)).toEqual({ belowZero: 2 });
    expect(shiftCues(list, [0, 1, 2], -1000)).not.toHaveProperty("belowZero");
  });
});

describe("two-point sync", () => {
  // Cues of a 25 fps cut shown 2 s late: the right times are (t − 2) × 25 / 23.976.
  const list = [cue(2, 4), cue(12, 14), cue(102, 104.5)];
  const right = (t: number) => Math.round(((t - 2) * 25 * 1000) / 23.976);

  it("maps every time by the line through both points", () => {
    const synced = syncCues(list, { index: 0, timeMs: right(2) }, { index: 2, timeMs: right(102) });
    if (!("cues" in synced)) throw new Error(JSON.stringify(synced));
    expect(synced.cues.map((c) => [Math.round(c.start * 1000), Math.round(c.end * 1000)])).toEqual([
      [right(2), right(4)],
      [right(12), right(14)],
      [right(102), right(104.5)],
    ]);
  });

  it("is a plain shift when both points move alike", () => {
    const synced = syncCues(list, { index: 1, timeMs: 11_000 }, { index: 2, timeMs: 101_000 });
    expect("cues" in synced && times(synced.cues)).toEqual([
      [1, 3],
      [11, 13],
      [101, 103.5],
    ]);
  });

  it.each([
    [
      { index: 5, timeMs: 0 },
      { index: 1, timeMs: 0 },
      { kind: "noCue", point: 1 },
    ],
    [
      { index: 0, timeMs: 0 },
      { index: 1.5, timeMs: 0 },
      { kind: "noCue", point: 2 },
    ],
    [{ index: 1, timeMs: 0 }, { index: 1, timeMs: 5000 }, { kind: "sameStart" }],
    [{ index: 0, timeMs: 9000 }, { index: 1, timeMs: 1000 }, { kind: "reversed" }],
    [{ index: 0, timeMs: 5000 }, { index: 1, timeMs: 5000 }, { kind: "reversed" }],
    [
      { index: 1, timeMs: 1000 },
      { index: 2, timeMs: 50_000 },
      { kind: "belowZero", count: 1 },
    ],
  ])("refuses %j and %j", (first, second, refusal) => {
    expect(syncCues(list, first, second)).toEqual(refusal);
  });
});

describe("fixing the timing", () => {
  it.each([
    [
      "a short cue grows to the minimum",
      [cue(1, 1.3), cue(5, 6)],
      [
        [1, 1.8],
        [5, 6],
      ],
      [0],
    ],
    [
      "as far as the next one leaves room",
      [cue(1, 1.3), cue(1.6, 3)],
      [
        [1, 1.5],
        [1.6, 3],
      ],
      [0],
    ],
    [
      "an overlap ends a gap before the next",
      [cue(1, 4), cue(3, 5)],
      [
        [1, 2.9],
        [3, 5],
      ],
      [0],
    ],
    [
      "a gap too small grows",
      [cue(1, 2.95), cue(3, 5)],
      [
        [1, 2.9],
        [3, 5],
      ],
      [0],
    ],
    [
      "a cue starting with the next keeps its end",
      [cue(1, 3), cue(1.05, 2)],
      [
        [1, 3],
        [1.05, 2],
      ],
      [],
    ],
    [
      "a list out of order is left where it runs back",
      [cue(5, 6), cue(1, 2)],
      [
        [5, 6],
        [1, 2],
      ],
      [],
    ],
    ["the last cue grows freely", [cue(9, 9.2)], [[9, 9.8]], [0]],
    [
      "good cues stay",
      [cue(1, 2), cue(2.1, 3)],
      [
        [1, 2],
        [2.1, 3],
      ],
      [],
    ],
  ])("%s", (_, list, expected, changed) => {
    const fixed = fixTiming(list, DEFAULT_FIX);
    expect(times(fixed.cues)).toEqual(expected);
    expect(fixed.changed).toEqual(changed);
  });

  it("takes the minimum and the gap it is given", () => {
    const fixed = fixTiming([cue(0, 0.5), cue(3, 4)], { minDurationMs: 2000, minGapMs: 500 });
    expect(times(fixed.cues)).toEqual([
      [0, 2],
      [3, 5],
    ]);
  });
});

describe("splitting for lines", () => {
  it.each([
    [
      "一二三四五六七八，九十一二三四五六七八九十。",
      16,
      ["一二三四五六七八，", "九十一二三四五六七八九十。"],
    ],
    [
      "第一句话说完了。第二句话也说完了，还有第三句",
      16,
      ["第一句话说完了。", "第二句话也说完了，还有第三句"],
    ],
    [
      "没有标点的一句很长很长很长很长的中文字幕啊",
      16,
      ["没有标点的一句很长很", "长很长很长的中文字幕啊"],
    ],
    [
      "This is a rather long English line that will not fit on one line at all",
      42,
      ["This is a rather long English line", "that will not fit on one line at all"],
    ],
    [
      "Hello there, General Kenobi, you are a bold one",
      20,
      ["Hello there,", "General Kenobi,", "you are a bold one"],
    ],
    [
      "我们用Python写了一个很长很长很长很长的程序",
      16,
      ["我们用Python写了一", "个很长很长很长很长的程序"],
    ],
    ["短句", 16, ["短句"]],
    ["Supercalifragilisticexpialidocious", 10, ["Supercalif", "ragilistic", "expialidoc", "ious"]],
  ])("%j at %i", (text, max, pieces) => {
    expect(splitTextForLines(text, max)).toEqual(pieces);
  });

  it.each([
    ["one\ntwo", "one two"],
    ["第一行\n第二行", "第一行第二行"],
    ["中文\nEnglish", "中文English"],
    [" a \r\n\r\n b ", "a b"],
  ])("%j joins as %j", (text, line) => {
    expect(oneLine(text)).toBe(line);
  });

  it("splits only the cues over their line limit, timed by their text", () => {
    const long = cue(10, 14, "一二三四五六七八九十，一二三四五六七八九十");
    const list = [
      cue(0, 2, "短的一句"),
      long,
      cue(20, 21, "这一句的长度超过了十六个字但是太短了不能拆"),
    ];
    const { cues, splits } = splitLongCues(list, DEFAULT_LIMITS);
    expect(splits).toEqual([
      { index: 1, parts: 2 },
      { index: 2, parts: 2 },
    ]);
    expect(cues[0]).toBe(list[0]);
    // 11 and 10 visible characters share 4 s, in whole milliseconds.
    expect(cues.slice(1, 3).map((c) => [c.text, c.start, c.end, c.time])).toEqual([
      ["一二三四五六七八九十，", 10, 12.095, "00:00:10,000 --> 00:00:12,095"],
      ["一二三四五六七八九十", 12.095, 14, "00:00:12,095 --> 00:00:14,000"],
    ]);
  });

  it("leaves a cue too short to split", () => {
    const list = [cue(0, 0.3, "一二三四五六七八九十，一二三四五六七八九十")];
    expect(splitLongCues(list, DEFAULT_LIMITS).splits).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";

import {
  activeCueIndex,
  canSplitSentences,
  cueCountText,
  cueSeekTarget,
  followScroll,
  isLongCue,
  listSections,
  matchingCueIndexes,
  runsOf,
  scrollToShow,
  waitingRunsInView,
} from "@/components/cues/cueRules";
import type { SubtitleCue } from "@/lib/types";

const cue = (start: number, end: number, text = ""): SubtitleCue => ({
  start,
  end,
  text,
  time: "",
});

describe("the cue of the play position", () => {
  const cues = [cue(1, 3), cue(2, 4), cue(5, 6)];
  it.each([
    [0, -1],
    [1, 0],
    [2.5, 0], // the first of two overlapping cues
    [3, 1], // the first cue has ended
    [4.5, -1], // between two cues
    [5.99, 2],
    [6, -1],
  ])("at %s s is %s", (time, index) => {
    expect(activeCueIndex(cues, time)).toBe(index);
  });
});

describe("where a click on a cue seeks", () => {
  it.each([
    [10, 10.06, 10.03], // very short: its middle
    [10, 10.08, 10.04],
    [10, 10.09, 10.04],
    [10, 12, 10.04],
  ])("a cue from %s to %s seeks to %s", (start, end, target) => {
    expect(cueSeekTarget({ start, end })).toBeCloseTo(target, 9);
  });
});

describe("texts of the list", () => {
  it("counts matches while searching, else the cues", () => {
    expect(cueCountText(12, 240, " 雨 ")).toBe("12 / 240");
    expect(cueCountText(240, 240, "  ")).toBe("240 条");
  });
});

describe("search", () => {
  const texts = ["开始", "第二句", "Rain", "雨天", "看2遍", "x", "y", "z", "a", "b", "c", "d"];
  const cues = texts.map((t, i) => cue(i, i + 1, t));
  it.each([
    ["", texts.map((_, i) => i)],
    ["   ", texts.map((_, i) => i)],
    ["2", [1, 4, 11]], // cue 2, a text with a 2, and cue 12
    ["rain", [2]],
    [" RAIN ", [2]],
    ["雨", [3]],
    ["1\n开", [0]], // the number and the text are joined by a line feed
    ["没有", []],
  ])("for %j finds cues %j", (query, indexes) => {
    expect(matchingCueIndexes(cues, query)).toEqual(indexes);
  });
});

describe("long cues", () => {
  it.each([
    ["一".repeat(30), false, false],
    ["一".repeat(31), true, false],
    [`${"一".repeat(15)} \n ${"二".repeat(15)}`, false, false], // blanks do not count
    [`${"一".repeat(20)}。${"二".repeat(20)}！`, true, true],
    [`${"一".repeat(40)}。`, true, false], // one sentence
    ["😀".repeat(16), true, false], // 32 UTF-16 code units
  ])("%j is long: %s, splits into sentences: %s", (text, long, sentences) => {
    expect(isLongCue(text)).toBe(long);
    expect(canSplitSentences(text)).toBe(sentences);
  });
});

describe("bringing a row into view", () => {
  it.each([
    // row top, row height, view top, view height → new scroll top
    [100, 50, 0, 400, null], // wholly visible
    [100, 50, 100, 50, null],
    [80, 50, 100, 400, 80], // above: align its top
    [380, 50, 0, 400, 30], // below: align its bottom
    [500, 600, 0, 400, 500], // taller than the view: its top
  ])("row %s+%s in view %s+%s scrolls to %s", (top, height, viewTop, viewHeight, expected) => {
    expect(scrollToShow(top, height, viewTop, viewHeight)).toBe(expected);
  });
});

describe("following the play position past the cue being edited", () => {
  const row = (top: number, height = 50) => ({ top, height });
  it.each([
    // spoken row, edited row, view top → new scroll top (view 200 px high)
    [row(300), null, 0, 150], // nothing edited: as scrollToShow
    [row(200), row(100), 0, 50], // the edited row stays wholly in view
    [row(300), row(100), 0, null], // following would hide part of it
    [row(1000), row(0), 0, null], // far away
    [row(0), row(150), 100, 0], // upwards, the edited row stays in view
    [row(0), row(250), 100, null],
    [row(300), row(50, 400), 100, 150], // taller than the view, it fills it before and after
    [row(300), row(900), 0, 150], // scrolled out of view by the user: holds nothing back
    [row(100), row(300), 0, null], // the spoken row already shows
  ])("row %j, editing %j, from %s scrolls to %s", (spoken, edited, viewTop, expected) => {
    expect(followScroll(spoken, edited, viewTop, 200)).toBe(expected);
  });
});

describe("runs of rows", () => {
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => from + k);

  it("cuts the matches into runs and keeps every run whose rows did not change", () => {
    const before = runsOf(range(0, 250), [], 100);
    expect(before.map((run) => [run[0], run.length])).toEqual([
      [0, 100],
      [100, 100],
      [200, 50],
    ]);
    // An edit of a cue keeps the same matches: every run is the same array.
    const same = runsOf(range(0, 250), before, 100);
    same.forEach((run, r) => expect(run).toBe(before[r]));
    // A merge drops the last index: the first two runs stay, the last is new.
    const merged = runsOf(range(0, 249), before, 100);
    expect(merged[0]).toBe(before[0]);
    expect(merged[1]).toBe(before[1]);
    expect(merged[2]).not.toBe(before[2]);
    expect(merged[2]).toHaveLength(49);
    // A search moves every row: no run is reused, none is equal by mistake.
    const found = runsOf([1, 5, 7], before, 100);
    expect(found).toEqual([[1, 5, 7]]);
    expect(found[0]).not.toBe(before[0]);
    expect(runsOf([], before)).toEqual([]);
  });
});

describe("runs in the page and runs still to come", () => {
  it("stands each run in the page alone and the runs still to come between them as one piece, section by section", () => {
    const entered = [1, 0, 0, 1, 0, /* next section */ 0, 0, 1, 1, 0, /* the last, shorter */ 0];
    expect(listSections(entered, 5)).toEqual([
      {
        first: 0,
        pieces: [
          { kind: "run", run: 0 },
          { kind: "waiting", first: 1, count: 2 },
          { kind: "run", run: 3 },
          { kind: "waiting", first: 4, count: 1 },
        ],
      },
      {
        first: 5,
        pieces: [
          { kind: "waiting", first: 5, count: 2 },
          { kind: "run", run: 7 },
          { kind: "run", run: 8 },
          { kind: "waiting", first: 9, count: 1 },
        ],
      },
      { first: 10, pieces: [{ kind: "waiting", first: 10, count: 1 }] },
    ]);
    expect(listSections([], 5)).toEqual([]);
  });

  it.each([
    // piece top, first run, runs, view top, view bottom → runs in view (runs 100 px tall)
    [1000, 10, 5, 1150, 1250, [11, 12]],
    [1000, 10, 5, 0, 500, null], // wholly above the piece
    [1000, 10, 5, 1500, 2000, null], // wholly below it
    [1000, 10, 5, 0, 1001, [10, 10]], // its top edge
    [1000, 10, 5, 1450, 3000, [14, 14]], // its bottom edge: never past its last run
    [1000, 10, 5, -5000, 5000, [10, 14]], // a view larger than the piece
  ])(
    "a piece at %s holding runs %s+%s, view %s–%s: %j",
    (top, first, count, viewTop, viewBottom, expected) => {
      expect(waitingRunsInView(top, first, count, 100, viewTop, viewBottom)).toEqual(expected);
    },
  );
});

import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { SubtitleCue, SubtitlePreview } from "@/lib/types";
import { AUTOSAVE_DELAY_MS } from "@/state";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

// Timing lines as a file holds them, one with a position after its times.
const FILE: SubtitleCue[] = [
  { start: 1, end: 2, text: "第一句", time: "00:00:01,000 --> 00:00:02,000" },
  { start: 3, end: 4.5, text: "第二句", time: "00:00:03,000 --> 00:00:04,500 X1:10" },
  {
    start: 6,
    end: 8,
    text: "一二三四五六七八九十，一二三四五六七八九十",
    time: "00:00:06,000 --> 00:00:08,000",
  },
  { start: 7.9, end: 9, text: "第四句", time: "00:00:07,900 --> 00:00:09,000" },
];

let mock: MockHost;
let studio: StudioHarness;

beforeEach(async () => {
  vi.useFakeTimers();
  mock = installMockHost();
  for (const cmd of ["tool_status", "omnivoice_status", "transcribe_status", "preview_logo"]) {
    mock.autoAnswers.set(cmd, () => {
      throw "skip";
    });
  }
  mock.autoAnswers.set("save_subtitle", () => null);
  studio = renderStudio();
  await settle();
  const answer: SubtitlePreview = { cueCount: FILE.length, cues: FILE, reading: 7 };
  act(() => void studio.current.loadSubtitle("/s/a.srt"));
  mock.resolve("preview_subtitle", answer);
  await settle();
});

afterEach(() => {
  studio.unmount();
  mock.uninstall();
  vi.useRealTimers();
  localStorage.clear();
});

const cues = () => studio.current.subtitle!.cues;
const timesOf = (list: readonly SubtitleCue[]) => list.map((c) => c.time);

/** What the last save sent: each cue's origin, text and timing line. */
async function lastSave() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
  });
  const calls = mock.callsOf("save_subtitle");
  return calls[calls.length - 1]?.args?.cues as { origin: number | null; time: string }[];
}

describe("timing edits", () => {
  it.each([
    ["a start typed", () => studio.current.setCueTime(1, "start", 2500)],
    ["an end nudged", () => studio.current.setCueTime(0, "end", 2100)],
    ["a cue dragged whole", () => studio.current.moveCue(3, 7000, 9800)],
    ["a start at the play position", () => studio.current.setTimeAtPlayhead("start", 3.25)],
    ["a shift of all", () => studio.current.shiftTimes(-500, "all", 0)],
    ["a shift from the current cue", () => studio.current.shiftTimes(1200, "fromCurrent", 3.1)],
    [
      "a two-point sync",
      () => studio.current.syncTimes({ index: 0, timeMs: 0 }, { index: 3, timeMs: 10_000 }),
    ],
    ["a fix", () => studio.current.fixTimes({ minDurationMs: 800, minGapMs: 100 })],
    ["a split for lines", () => studio.current.splitLongCues()],
  ])("%s is one step that its undo takes back to the cues as read", async (_, change) => {
    const before = cues();
    act(() => void change());
    expect(cues()).not.toEqual(before);
    expect(studio.current.canUndo).toBe(true);
    await lastSave();
    act(() => studio.current.undoCueChange());
    // The very cues of the reading: the save then keeps every line of the file.
    expect(cues()).toEqual(before);
    cues().forEach((cue, i) => expect(cue).toBe(before[i]));
    const saved = await lastSave();
    expect(saved.map((c) => c.time)).toEqual(timesOf(FILE));
    expect(saved.map((c) => c.origin)).toEqual([0, 1, 2, 3]);
  });

  it("writes a change of the 时间轴 menu at once, a typed time after the autosave's pause", async () => {
    act(() => void studio.current.shiftTimes(250, "all", 0));
    await settle();
    expect(mock.callsOf("save_subtitle")).toHaveLength(1);
    act(() => void studio.current.setCueTime(0, "end", 2200));
    await settle();
    expect(mock.callsOf("save_subtitle")).toHaveLength(1);
    await lastSave();
    expect(mock.callsOf("save_subtitle")).toHaveLength(2);
  });

  it("changes only the timing lines of the cues it moves, keeping what follows the times", async () => {
    act(() => void studio.current.shiftTimes(250, "fromCurrent", 3.1));
    expect(timesOf(cues())).toEqual([
      FILE[0].time,
      "00:00:03,250 --> 00:00:04,750 X1:10",
      "00:00:06,250 --> 00:00:08,250",
      "00:00:08,150 --> 00:00:09,250",
    ]);
    expect(cues()[0]).toBe(studio.current.subtitle!.cues[0]);
    expect((await lastSave()).map((c) => c.origin)).toEqual([0, 1, 2, 3]);
  });

  it.each([
    [
      "an end not after the start",
      () => studio.current.setCueTime(0, "end", 1000),
      "结束时间要晚于开始时间",
    ],
    [
      "a start past the end",
      () => studio.current.setCueTime(0, "start", 2000),
      "结束时间要晚于开始时间",
    ],
    ["a start before 0", () => studio.current.moveCue(0, -100, 500), "时间不能早于 0 秒"],
    [
      "a shift before 0",
      () => studio.current.shiftTimes(-1500, "all", 0),
      "有 1 条字幕会移到 0 秒之前，没有平移。",
    ],
    [
      "a shift of no selection",
      () => studio.current.shiftTimes(100, "selected", 0),
      "没有选中的字幕：按住 Ctrl 或 Shift 点选字幕",
    ],
    [
      "a sync whose times run back",
      () => studio.current.syncTimes({ index: 0, timeMs: 5000 }, { index: 1, timeMs: 1000 }),
      "两个同步点的正确时间先后顺序和字幕相反",
    ],
  ])("refuses %s and changes nothing", (_, change, text) => {
    const before = cues();
    let refusal: string | null | void = null;
    act(() => {
      refusal = change();
    });
    expect(refusal).toBe(text);
    expect(cues()).toBe(before);
    expect(studio.current.canUndo).toBe(false);
  });

  it("sets the clicked cue's end at the play position, or says there is no cue", () => {
    act(() => studio.current.setTimeAtPlayhead("end", 5));
    expect(studio.current.error).toBe("先在字幕列表里点选一条字幕，或把播放位置放在一条字幕上");
    act(() => studio.current.selectCue(1, "only"));
    act(() => studio.current.setTimeAtPlayhead("end", 5.5));
    expect(cues()[1].end).toBe(5.5);
  });

  it("shifts the selected cues alone, selected by Ctrl and Shift clicks", () => {
    act(() => studio.current.selectCue(0, "only"));
    act(() => studio.current.selectCue(2, "range"));
    expect(studio.current.selection).toEqual([0, 1, 2]);
    act(() => studio.current.selectCue(1, "toggle"));
    expect(studio.current.selection).toEqual([0, 2]);
    act(() => void studio.current.shiftTimes(1000, "selected", 0));
    expect(cues().map((c) => c.start)).toEqual([2, 3, 7, 7.9]);
    expect(studio.current.notice).toBe("已平移 2 条字幕");
  });

  it("says how many cues a fix changed", () => {
    act(() => studio.current.fixTimes({ minDurationMs: 800, minGapMs: 100 }));
    // The third cue runs into the fourth: it ends 0.1 s before that one starts.
    expect(cues()[2].end).toBe(7.8);
    expect(studio.current.notice).toBe("已修正 1 条字幕的时间");
  });

  it("keeps a row's identity through a change of its times and its undo", () => {
    const row = studio.current.rowKeyOf(cues()[1]);
    act(() => void studio.current.setCueTime(1, "start", 2500));
    expect(studio.current.rowKeyOf(cues()[1])).toBe(row);
    act(() => studio.current.undoCueChange());
    expect(studio.current.rowKeyOf(cues()[1])).toBe(row);
  });

  it("drops the selection when the list's length changes", () => {
    act(() => studio.current.selectCue(3, "only"));
    act(() => studio.current.splitLongCues());
    expect(cues()).toHaveLength(5);
    expect(studio.current.selection).toEqual([]);
    expect(studio.current.currentCue).toBeNull();
  });
});

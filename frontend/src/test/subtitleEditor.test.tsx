import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { cuesToSrt } from "@/lib/cues";
import type {
  EncodingChoice,
  SubtitleCue,
  SubtitlePreview,
  SubtitleReadingLosses,
} from "@/lib/types";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

const cue = (start: number, end: number, text: string): SubtitleCue => ({
  start,
  end,
  text,
  time: `T${start}`,
});

const preview = (...cues: SubtitleCue[]): SubtitlePreview => ({ cueCount: cues.length, cues });

const twoCues = preview(cue(1, 4, "甲乙丙。丁戊己。"), cue(5, 6, "world"));

let mock: MockHost;
let studio: StudioHarness;

beforeEach(async () => {
  vi.useFakeTimers();
  mock = installMockHost();
  // Start-up calls are not what these tests look at.
  for (const cmd of ["tool_status", "omnivoice_status", "transcribe_status", "preview_logo"]) {
    mock.autoAnswers.set(cmd, () => {
      throw "skip";
    });
  }
  studio = renderStudio();
  await settle();
});

afterEach(() => {
  studio.unmount();
  mock.uninstall();
  vi.useRealTimers();
  localStorage.clear();
});

async function load(path: string, answer: SubtitlePreview) {
  let result: Promise<SubtitlePreview | null> = Promise.resolve(null);
  act(() => {
    result = studio.current.loadSubtitle(path);
  });
  mock.resolve("preview_subtitle", answer);
  await settle();
  return result;
}

const saves = () => mock.callsOf("save_subtitle");

/** The cues as the page holds them once loaded: each knows its cue in the file's reading. */
const asLoaded = (p: SubtitlePreview): SubtitlePreview => ({
  ...p,
  cues: p.cues.map((c, origin) => ({ ...c, origin })),
});

/** The SRT text of the cues a save sends. */
const savedText = (call: { args?: Record<string, unknown> }) =>
  cuesToSrt(call.args!.cues as SubtitleCue[]);

describe("loading and clearing", () => {
  it("tells what a reading left out from the load until it is closed or another file is loaded", async () => {
    const losses: SubtitleReadingLosses = {
      replaced: 0,
      skippedEntries: 1,
      skipped: [{ number: "2", line: 5 }],
      droppedLines: 0,
    };
    await load("/s/a.srt", { ...twoCues, losses });
    expect(studio.current.readingLosses).toEqual(losses);
    act(() => studio.current.dismissReadingNotice());
    expect(studio.current.readingLosses).toBeNull();
    await load("/s/a.srt", { ...twoCues, losses });
    expect(studio.current.readingLosses).toEqual(losses);
    await load("/s/b.srt", twoCues);
    expect(studio.current.readingLosses).toBeNull();
    // A file without a cue to edit is told as such, not as a loss.
    await load("/s/c.srt", { cueCount: 0, cues: [], losses });
    expect(studio.current.readingLosses).toBeNull();
    await load("/s/a.srt", { ...twoCues, losses });
    act(() => studio.current.clearSrt());
    expect(studio.current.readingLosses).toBeNull();
  });

  it("loads the cues of a file", async () => {
    await expect(load("/s/a.srt", twoCues)).resolves.toEqual(asLoaded(twoCues));
    expect(mock.callsOf("preview_subtitle")[0].args).toEqual({ path: "/s/a.srt" });
    expect(studio.current.srtPath).toBe("/s/a.srt");
    expect(studio.current.subtitle).toEqual(asLoaded(twoCues));
    expect(studio.current.subtitleSaved).toBe(false);
  });

  it("reports a file without timed cues", async () => {
    await expect(load("/s/empty.srt", preview())).resolves.toBeNull();
    expect(studio.current.subtitle).toEqual(preview());
    expect(studio.current.error).toBe("字幕里没有找到带时间轴的条目");
  });

  it("drops the answer to an older load", async () => {
    let first: Promise<unknown> = Promise.resolve();
    act(() => {
      first = studio.current.loadSubtitle("/s/old.srt");
      void studio.current.loadSubtitle("/s/new.srt");
    });
    mock.resolve("preview_subtitle", twoCues, 1);
    mock.resolve("preview_subtitle", preview(cue(0, 1, "old")), 0);
    await settle();
    await expect(first).resolves.toBeNull();
    expect(studio.current.srtPath).toBe("/s/new.srt");
    expect(studio.current.subtitle).toEqual(asLoaded(twoCues));
  });

  it("drops a pending load when cleared", async () => {
    act(() => {
      void studio.current.loadSubtitle("/s/a.srt");
      studio.current.clearSrt();
    });
    mock.resolve("preview_subtitle", twoCues);
    await settle();
    expect([studio.current.srtPath, studio.current.subtitle]).toEqual([null, null]);
  });

  it("keeps the chosen path but no cues when a picked file cannot be read", async () => {
    await load("/s/a.srt", twoCues);
    mock.dialogAnswers.push("/s/broken.srt");
    act(() => void studio.current.pickSrt());
    await settle();
    mock.reject("preview_subtitle", "无法读取字幕：坏了");
    await settle();
    expect(studio.current.srtPath).toBe("/s/broken.srt");
    expect(studio.current.subtitle).toBeNull();
    expect(studio.current.error).toBe("无法读取字幕：坏了");
  });
});

describe("cue operations", () => {
  beforeEach(async () => {
    await load("/s/a.srt", twoCues);
  });

  it("changes a text and keeps the count as loaded", () => {
    act(() => studio.current.updateCueText(1, "World!"));
    expect(studio.current.subtitle!.cues[1]).toEqual({
      ...twoCues.cues[1],
      text: "World!",
      origin: 1,
    });
    expect(studio.current.subtitle!.cueCount).toBe(2);
  });

  it("splits at sentence ends and counts the new cues", () => {
    act(() => studio.current.splitCueSentences(0));
    const cues = studio.current.subtitle!.cues;
    expect(cues.map((c) => [c.text, c.time])).toEqual([
      ["甲乙丙。", "00:00:01,000 --> 00:00:02,500"],
      ["丁戊己。", "00:00:02,500 --> 00:00:04,000"],
      ["world", "T5"],
    ]);
    expect(studio.current.subtitle!.cueCount).toBe(3);
  });

  it("splits at the caret and merges back", () => {
    act(() => studio.current.splitCueAt(1, 2));
    expect(studio.current.subtitle!.cues.map((c) => c.text)).toEqual([
      "甲乙丙。丁戊己。",
      "wo",
      "rld",
    ]);
    act(() => studio.current.mergeCueWithNext(1));
    expect(studio.current.subtitle!.cues[1]).toEqual({
      start: 5,
      end: 6,
      text: "world",
      time: "00:00:05,000 --> 00:00:06,000",
      origin: 1,
    });
    expect(studio.current.subtitle!.cueCount).toBe(2);
  });

  it.each<[string, (s: StudioHarness["current"]) => void]>([
    ["a text change past the end", (s) => s.updateCueText(2, "x")],
    ["a negative index", (s) => s.updateCueText(-1, "x")],
    ["a merge of the last cue", (s) => s.mergeCueWithNext(1)],
    ["a sentence split of one sentence", (s) => s.splitCueSentences(1)],
    ["a caret split at the start", (s) => s.splitCueAt(0, 0)],
  ])("ignores %s and saves nothing", async (_, op) => {
    act(() => op(studio.current));
    expect(studio.current.subtitle).toEqual(asLoaded(twoCues));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(saves()).toHaveLength(0);
  });
});

describe("autosave", () => {
  beforeEach(async () => {
    await load("/s/a.srt", twoCues);
  });

  it("writes once, 400 ms after the last of two edits", async () => {
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(300));
    act(() => studio.current.updateCueText(1, "二"));
    await act(async () => vi.advanceTimersByTime(399));
    expect(saves()).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    // Each cue with the cue of the reading it stems from.
    expect(saves().map((c) => c.args)).toEqual([
      {
        path: "/s/a.srt",
        cues: [
          { origin: 0, text: "一", time: "T1" },
          { origin: 1, text: "二", time: "T5" },
        ],
        keepOriginal: true,
      },
    ]);
    mock.resolve("save_subtitle", null);
    await settle();
    expect(studio.current.subtitleSaved).toBe(true);
  });

  it("does not save after a load or a clear on their own", async () => {
    await load("/s/b.srt", twoCues);
    act(() => studio.current.clearSrt());
    await act(async () => vi.advanceTimersByTime(1000));
    expect(saves()).toHaveLength(0);
  });

  it("ignores a save answer that an edit has overtaken", async () => {
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(400));
    act(() => studio.current.updateCueText(0, "二"));
    mock.resolve("save_subtitle", null);
    await settle();
    expect(studio.current.subtitleSaved).toBe(false);
    await act(async () => vi.advanceTimersByTime(400));
    mock.reject("save_subtitle", "字幕所在文件夹不存在");
    await settle();
    expect(studio.current.subtitleSaved).toBe(false);
    expect(studio.current.error).toBe("字幕所在文件夹不存在");
  });

  it("does not show the failure of an overtaken save", async () => {
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(400));
    act(() => studio.current.updateCueText(0, "二"));
    await act(async () => vi.advanceTimersByTime(400));
    mock.reject("save_subtitle", "old failure", 0);
    await settle();
    mock.resolve("save_subtitle", null);
    await settle();
    expect(studio.current.error).toBeNull();
    expect(studio.current.subtitleSaved).toBe(true);
  });

  it("sends a save only once the one before it was answered", async () => {
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(400));
    act(() => studio.current.updateCueText(0, "二"));
    await act(async () => vi.advanceTimersByTime(400));
    expect(saves()).toHaveLength(1);
    mock.resolve("save_subtitle", null);
    await settle();
    expect(saves().map((c) => savedText(c).split("\n")[2])).toEqual(["一", "二"]);
  });

  it("asks to keep the original on the first save over a loaded file, and says where it was kept", async () => {
    const keepAsked = () => saves().map((c) => c.args!.keepOriginal);
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(400));
    // A failed save wrote nothing over the file: the next one asks again.
    mock.reject("save_subtitle", "无法保存字幕：磁盘已满");
    await settle();
    act(() => studio.current.updateCueText(0, "二"));
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", { keptOriginal: "/s/a.original.srt" });
    await settle();
    // Where the original lies stays shown with the file; it is no failure.
    expect(studio.current.keptOriginal).toBe("/s/a.original.srt");
    expect(studio.current.error).toBe("无法保存字幕：磁盘已满");
    expect(studio.current.subtitleSaved).toBe(true);
    // The file now holds what the page wrote, whatever it reads as.
    act(() => studio.current.updateCueText(0, "三"));
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", null);
    await settle();
    expect(keepAsked()).toEqual([true, true, false]);
    // Loaded again, the file is read anew and its first save asks again.
    await load("/s/a.srt", twoCues);
    expect(studio.current.keptOriginal).toBeNull();
    act(() => studio.current.updateCueText(0, "四"));
    await act(async () => vi.advanceTimersByTime(400));
    expect(keepAsked()).toEqual([true, true, false, true]);
  });

  it("marks the subtitle unsaved again with the next edit", async () => {
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", null);
    await settle();
    expect(studio.current.subtitleSaved).toBe(true);
    act(() => studio.current.updateCueText(0, "二"));
    expect(studio.current.subtitleSaved).toBe(false);
  });

  it.each<[string, () => void]>([
    ["another file is loaded", () => void studio.current.loadSubtitle("/s/b.srt")],
    ["the subtitle is cleared", () => studio.current.clearSrt()],
    ["the page is left", () => window.dispatchEvent(new Event("pagehide"))],
    ["the page is about to unload", () => window.dispatchEvent(new Event("beforeunload"))],
  ])("writes a pending edit at once when %s", async (_, leave) => {
    act(() => studio.current.updateCueText(0, "最后一改"));
    act(leave);
    expect(saves()).toHaveLength(1);
    expect(saves()[0].args!.path).toBe("/s/a.srt");
    expect(savedText(saves()[0])).toContain("最后一改");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(saves()).toHaveLength(1);
  });

  it("reads a reloaded file only after its last edits were written", async () => {
    act(() => studio.current.updateCueText(0, "最后一改"));
    let reload: Promise<SubtitlePreview | null> = Promise.resolve(null);
    act(() => {
      reload = studio.current.loadSubtitle("/s/a.srt");
    });
    await settle();
    expect(mock.commandNames().slice(-1)).toEqual(["save_subtitle"]);
    mock.reject("save_subtitle", "无法保存字幕：只读");
    await settle();
    expect(mock.commandNames().slice(-2)).toEqual(["save_subtitle", "preview_subtitle"]);
    mock.resolve("preview_subtitle", twoCues);
    await expect(reload).resolves.toEqual(asLoaded(twoCues));
    expect(studio.current.error).toBe("无法保存字幕：只读");
  });

  it("reports the failure of a save written early for a file being replaced", async () => {
    act(() => studio.current.updateCueText(0, "一"));
    act(() => studio.current.clearSrt());
    mock.reject("save_subtitle", "无法保存字幕：磁盘已满");
    await settle();
    expect(studio.current.error).toBe("无法保存字幕：磁盘已满");
  });

  it("writes a pending edit on request and settles when it was answered", async () => {
    let done = false;
    act(() => studio.current.updateCueText(0, "一"));
    act(() => {
      void studio.current.flushSubtitleSave().then(() => (done = true));
    });
    expect(saves()).toHaveLength(1);
    await settle();
    expect(done).toBe(false);
    mock.resolve("save_subtitle", null);
    await settle();
    expect(done).toBe(true);
    await expect(studio.current.flushSubtitleSave()).resolves.toBeUndefined();
    expect(saves()).toHaveLength(1);
  });

  it("writes a pending edit when the store goes away", () => {
    act(() => studio.current.updateCueText(0, "一"));
    studio.unmount();
    expect(saves()).toHaveLength(1);
  });
});

describe("the three states of the subtitle", () => {
  it("goes from none to loading to loaded, and back to none when cleared", async () => {
    expect(studio.current.status).toBe("none");
    act(() => void studio.current.loadSubtitle("/s/a.srt"));
    expect([studio.current.status, studio.current.srtPath]).toEqual(["loading", "/s/a.srt"]);
    mock.resolve("preview_subtitle", twoCues);
    await settle();
    expect(studio.current.status).toBe("loaded");
    act(() => studio.current.clearSrt());
    expect(studio.current.status).toBe("none");
  });

  it("never writes edits made while another file loads into that file", async () => {
    await load("/s/a.srt", twoCues);
    act(() => void studio.current.loadSubtitle("/s/b.srt"));
    act(() => studio.current.updateCueText(0, "改在旧字幕上"));
    act(() => studio.current.mergeCueWithNext(0));
    expect(studio.current.subtitle).toEqual(asLoaded(twoCues));
    mock.resolve("preview_subtitle", preview(cue(0, 1, "b")));
    await settle();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(saves()).toHaveLength(0);
    expect(studio.current.subtitle!.cues[0].text).toBe("b");
  });

  it("reads a file only after a save already in flight was answered", async () => {
    await load("/s/a.srt", twoCues);
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(400));
    expect(saves()).toHaveLength(1);
    act(() => void studio.current.loadSubtitle("/s/a.srt"));
    await settle();
    expect(mock.callsOf("preview_subtitle")).toHaveLength(1);
    mock.resolve("save_subtitle", null);
    await settle();
    expect(mock.callsOf("preview_subtitle")).toHaveLength(2);
  });

  it("keeps the previous cues with their own file when a load fails", async () => {
    await load("/s/a.srt", twoCues);
    let failed: Promise<unknown> = Promise.resolve();
    act(() => {
      failed = studio.current.loadSubtitle("/s/other.srt").catch((e: unknown) => e);
    });
    mock.reject("preview_subtitle", "找不到字幕文件");
    await expect(failed).resolves.toBe("找不到字幕文件");
    expect(studio.current).toMatchObject({
      status: "loaded",
      srtPath: "/s/a.srt",
      subtitle: twoCues,
    });
    act(() => studio.current.updateCueText(0, "一"));
    await act(async () => vi.advanceTimersByTime(400));
    expect(saves().map((c) => c.args!.path)).toEqual(["/s/a.srt"]);
  });

  it("writes a pending edit when the window is about to close, and lets it close once answered", async () => {
    await load("/s/a.srt", twoCues);
    act(() => studio.current.updateCueText(0, "关窗前一改"));
    let closed = false;
    void mock.requestClose().then(() => (closed = true));
    expect(saves()).toHaveLength(1);
    expect(savedText(saves()[0])).toContain("关窗前一改");
    await settle();
    expect(closed).toBe(false);
    mock.resolve("save_subtitle", null);
    await settle();
    expect(closed).toBe(true);
  });
});

describe("undo and redo", () => {
  const threeCues = preview(cue(1, 4, "一二三。四五六。"), cue(5, 6, "hello"), cue(7, 8, "bye"));
  const lastSaved = () => savedText(saves()[saves().length - 1]);
  /** Lets the waiting save go out and answers it. */
  async function written() {
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", null);
    await settle();
  }

  beforeEach(async () => {
    await load("/s/a.srt", threeCues);
  });

  it("takes back a typing, a split and a delete one by one, each written, and makes them again", async () => {
    expect([studio.current.canUndo, studio.current.canRedo]).toEqual([false, false]);
    act(() => studio.current.updateCueText(1, "hello!"));
    act(() => studio.current.splitCueSentences(0));
    act(() => studio.current.deleteCue(3));
    await written();
    const edited = lastSaved();
    expect(edited).toBe(
      cuesToSrt([
        { ...threeCues.cues[0], text: "一二三。", end: 2.5, time: "00:00:01,000 --> 00:00:02,500" },
        {
          ...threeCues.cues[0],
          text: "四五六。",
          start: 2.5,
          time: "00:00:02,500 --> 00:00:04,000",
        },
        { ...threeCues.cues[1], text: "hello!" },
      ]),
    );
    const shown: unknown[] = [];
    for (let i = 0; i < 3; i++) {
      act(() => studio.current.undoCueChange());
      const { index, caret } = studio.current.shownCue!;
      shown.push([index, caret]);
      await written();
    }
    // The deleted cue, the cue split, and the typed cue with the caret where the typing began.
    expect(shown).toEqual([
      [3, null],
      [0, null],
      [1, 5],
    ]);
    expect(lastSaved()).toBe(cuesToSrt(threeCues.cues));
    expect(studio.current.subtitle).toEqual(asLoaded(threeCues));
    expect([studio.current.canUndo, studio.current.canRedo]).toEqual([false, true]);
    for (let i = 0; i < 3; i++) {
      act(() => studio.current.redoCueChange());
      await written();
    }
    expect(lastSaved()).toBe(edited);
    expect(studio.current.subtitle!.cueCount).toBe(3);
    expect([studio.current.canUndo, studio.current.canRedo]).toEqual([true, false]);
  });

  it("goes back from cues a flow loaded to the file edited before, writing nothing, and starts afresh on an opened file", async () => {
    act(() => studio.current.updateCueText(2, "bye!"));
    await written();
    const tidied = preview(cue(1, 6, "整理后"), cue(7, 8, "再见"));
    await load("/s/a.zh.srt", tidied);
    const savesBefore = saves().length;
    act(() => studio.current.undoCueChange());
    expect(studio.current.srtPath).toBe("/s/a.srt");
    expect(studio.current.subtitle!.cues.map((c) => c.text)).toEqual([
      "一二三。四五六。",
      "hello",
      "bye!",
    ]);
    act(() => studio.current.undoCueChange());
    await written();
    expect(lastSaved()).toBe(cuesToSrt(threeCues.cues));
    act(() => studio.current.redoCueChange());
    await written();
    act(() => studio.current.redoCueChange());
    expect([studio.current.srtPath, studio.current.subtitle]).toEqual([
      "/s/a.zh.srt",
      asLoaded(tidied),
    ]);
    await act(async () => vi.advanceTimersByTime(1000));
    // Two saves of a.srt (the undo and redo of its typing); a.zh.srt holds the tidied cues still.
    expect(
      saves()
        .slice(savesBefore)
        .map((c) => c.args!.path),
    ).toEqual(["/s/a.srt", "/s/a.srt"]);

    mock.dialogAnswers.push("/s/other.srt");
    act(() => void studio.current.pickSrt());
    await settle();
    mock.resolve("preview_subtitle", twoCues);
    await settle();
    expect([studio.current.canUndo, studio.current.canRedo]).toEqual([false, false]);
  });

  it("has nothing to make again once a flow replaced the list, and goes back past it", async () => {
    act(() => studio.current.updateCueText(1, "hello!"));
    act(() => studio.current.undoCueChange());
    await written();
    expect(studio.current.canRedo).toBe(true);
    const tidied = preview(cue(1, 6, "整理后"), cue(7, 8, "再见"));
    await load("/s/a.zh.srt", tidied);
    expect([studio.current.canUndo, studio.current.canRedo]).toEqual([true, false]);
    const savesBefore = saves().length;
    act(() => studio.current.redoCueChange());
    await act(async () => vi.advanceTimersByTime(1000));
    expect([studio.current.srtPath, studio.current.subtitle]).toEqual([
      "/s/a.zh.srt",
      asLoaded(tidied),
    ]);
    expect(saves()).toHaveLength(savesBefore);
    act(() => studio.current.undoCueChange());
    expect([studio.current.srtPath, studio.current.subtitle]).toEqual([
      "/s/a.srt",
      asLoaded(threeCues),
    ]);
    expect([studio.current.canUndo, studio.current.canRedo]).toEqual([false, true]);
  });

  it("writes the list replaced back into the same file when a flow wrote its cues over it, naming the reading it came from", async () => {
    const read = (p: SubtitlePreview, reading: number) => ({ ...p, reading });
    await load("/s/b.srt", read(threeCues, 1));
    await load("/s/b.srt", read(twoCues, 2));
    act(() => studio.current.updateCueText(0, "新"));
    await written();
    expect(saves()[0].args).toMatchObject({ path: "/s/b.srt", reading: 2 });
    act(() => studio.current.undoCueChange());
    act(() => studio.current.undoCueChange());
    await written();
    expect(saves()[1].args).toMatchObject({ path: "/s/b.srt", reading: 1 });
    expect(savedText(saves()[1])).toBe(cuesToSrt(threeCues.cues));
  });

  it("ends with the cue list when the last cue is deleted, and brings it back", async () => {
    for (let i = 0; i < 3; i++) act(() => studio.current.deleteCue(0));
    await written();
    expect(lastSaved()).toBe(cuesToSrt([]));
    expect(studio.current.subtitle!.cueCount).toBe(0);
    for (let i = 0; i < 3; i++) act(() => studio.current.undoCueChange());
    await written();
    expect(lastSaved()).toBe(cuesToSrt(threeCues.cues));
  });
});

describe("the encoding a file is read in", () => {
  const choices: EncodingChoice[] = [
    {
      encoding: "windows-1252",
      label: "西欧（Windows-1252）",
      likely: true,
      sample: "I don’t know…",
    },
    {
      encoding: "windows-1250",
      label: "中欧（Windows-1250）",
      likely: true,
      sample: "I don’t know…",
    },
    { encoding: "Shift_JIS", label: "日文（Shift_JIS）", likely: false, sample: "I don稚 know" },
  ];
  const named = (encoding: string, label: string) => ({ encoding, label });

  it("tells the encoding with the load, until closed or another file is loaded", async () => {
    await load("/s/a.srt", {
      ...twoCues,
      encoding: "windows-1252",
      encodingLabel: "西欧（Windows-1252）",
    });
    expect(studio.current.fileEncoding).toEqual(named("windows-1252", "西欧（Windows-1252）"));
    expect(studio.current.encodingNotice).toBe(true);
    act(() => studio.current.dismissReadingNotice());
    expect(studio.current.encodingNotice).toBe(false);
    expect(studio.current.fileEncoding!.encoding).toBe("windows-1252");
    await load("/s/a.srt", { ...twoCues, encoding: "GBK", encodingLabel: "简体中文（GBK）" });
    expect(studio.current.fileEncoding).toEqual(named("GBK", "简体中文（GBK）"));
    expect(studio.current.encodingNotice).toBe(true);
    await load("/s/b.srt", twoCues);
    expect(studio.current.fileEncoding).toBeNull();
  });

  it("follows the encoding the file is written in: UTF-8 where its own cannot hold a character, its own again after an undo", async () => {
    const big5 = named("Big5", "繁体中文（Big5）");
    const utf8 = named("UTF-8", "Unicode（UTF-8）");
    await load("/s/a.srt", { ...twoCues, encoding: "Big5", encodingLabel: big5.label, reading: 1 });
    act(() => studio.current.updateCueText(0, "们"));
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", {
      keptOriginal: "/s/a.original.srt",
      savedAsUtf8: { from: [big5], mixed: false },
      encoding: utf8,
    });
    await settle();
    expect(studio.current.fileEncoding).toEqual(utf8);
    expect(studio.current.notice).toContain("已改用 UTF-8 保存");

    // A later save that stays UTF-8 says nothing and changes nothing.
    act(() => studio.current.updateCueText(1, "再"));
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", null);
    await settle();
    expect(studio.current.fileEncoding).toEqual(utf8);
    expect(studio.current.notice).toContain("已改用 UTF-8 保存");

    act(() => studio.current.undoCueChange());
    act(() => studio.current.undoCueChange());
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", { keptOriginal: null, encoding: big5 });
    await settle();
    expect(studio.current.fileEncoding).toEqual(big5);
    expect(studio.current.notice).toBeNull();
  });

  it("asks which encoding to read the file in, and reads it again in the one chosen as a file opened afresh", async () => {
    await load("/s/a.srt", { ...twoCues, encoding: "Shift_JIS", reading: 1 });
    act(() => studio.current.updateCueText(1, "edited"));
    expect(studio.current.canUndo).toBe(true);
    act(() => void studio.current.askEncoding());
    expect(studio.current.encodingChoice).toEqual({ path: "/s/a.srt", choices: null });
    expect(mock.callsOf("subtitle_encodings")[0].args).toEqual({ path: "/s/a.srt" });
    mock.resolve("subtitle_encodings", choices);
    await settle();
    expect(studio.current.encodingChoice).toEqual({ path: "/s/a.srt", choices });

    act(() => void studio.current.reopenSubtitle("windows-1252"));
    await settle();
    expect(studio.current.encodingChoice).toBeNull();
    // The edit goes to the file first, then it is read again.
    expect(savedText(saves()[0])).toContain("edited");
    mock.resolve("save_subtitle", null);
    await settle();
    expect(mock.callsOf("preview_subtitle").at(-1)!.args).toEqual({
      path: "/s/a.srt",
      encoding: "windows-1252",
    });
    mock.resolve("preview_subtitle", { ...twoCues, encoding: "windows-1252", reading: 2 });
    await settle();
    expect(studio.current.subtitle!.encoding).toBe("windows-1252");
    expect([studio.current.canUndo, studio.current.canRedo]).toEqual([false, false]);
    act(() => studio.current.updateCueText(0, "again"));
    await act(async () => vi.advanceTimersByTime(400));
    expect(saves().at(-1)!.args).toMatchObject({ path: "/s/a.srt", reading: 2 });
  });

  it("tells a failure to list the encodings in the banner and asks nothing", async () => {
    await load("/s/a.srt", { ...twoCues, encoding: "GBK" });
    act(() => void studio.current.askEncoding());
    mock.reject("subtitle_encodings", "找不到字幕文件");
    await settle();
    expect(studio.current.encodingChoice).toBeNull();
    expect(studio.current.error).toBe("找不到字幕文件");
  });

  it("tells what a save did besides writing in amber, not as a failure", async () => {
    await load("/s/a.srt", { ...twoCues, encoding: "Big5" });
    act(() => studio.current.updateCueText(0, "们"));
    await act(async () => vi.advanceTimersByTime(400));
    mock.resolve("save_subtitle", {
      keptOriginal: "/s/a.original.srt",
      savedAsUtf8: { from: [named("Big5", "繁体中文（Big5）")], mixed: false },
    });
    await settle();
    expect(studio.current.error).toBeNull();
    expect(studio.current.notice).toBe(
      "字幕里有 繁体中文（Big5） 编码写不下的字，已改用 UTF-8 保存，原文件已另存为：/s/a.original.srt",
    );
    expect(studio.current.noticeTone).toBe("warning");
    expect(studio.current.subtitleSaved).toBe(true);
  });
});

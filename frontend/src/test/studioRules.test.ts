import { describe, expect, it } from "vitest";

import type { ToolStatus } from "@/lib/types";
import {
  dubPreviewFor,
  hasSubtitles,
  studioControls,
  videoSummary,
  type StudioControlInput,
  type StudioControls,
} from "@/pages/studio/studioRules";

const READY = { ready: true } as ToolStatus;
const NOT_READY = { ready: false } as ToolStatus;

/** A state in which every control is enabled and nothing runs. */
const base = (over: Partial<StudioControlInput> = {}): StudioControlInput => ({
  busy: false,
  pipeline: false,
  phase: "idle",
  dubOutput: null,
  url: "https://youtu.be/abc",
  tools: READY,
  sourceVideoPath: "/v/a.mp4",
  videoPath: "/v/a.mp4",
  currentVideoPath: "/v/a.mp4",
  srtPath: "/v/a.srt",
  hasCues: true,
  logoEnabled: true,
  exportAudio: "original",
  dubPreviewPath: null,
  voiceInstalled: true,
  cloneVoiceMissing: false,
  captionLanguage: "en",
  ...over,
});

const enabled = (controls: StudioControls) =>
  Object.entries(controls)
    .filter(([, c]) => c.enabled)
    .map(([name]) => name)
    .sort();
const spinning = (controls: StudioControls) =>
  Object.entries(controls)
    .filter(([, c]) => c.spinning)
    .map(([name]) => name)
    .sort();
const ALL = enabled(studioControls(base()));

describe("which controls are enabled", () => {
  it("enables everything in a full, idle state and nothing while a job runs", () => {
    expect(ALL).toHaveLength(13);
    expect(enabled(studioControls(base({ busy: true })))).toEqual([]);
  });

  it.each<[string, Partial<StudioControlInput>, string[]]>([
    // An unknown tool status does not hold anything back; a known "not ready" does.
    ["unknown tools", { tools: null }, []],
    [
      "tools not ready",
      { tools: NOT_READY },
      [
        "download",
        "processCurrent",
        "fetchCaptions",
        "extractEmbedded",
        "recognizeVideo",
        "recognizeAudio",
        "exportVideo",
      ],
    ],
    ["a blank link", { url: "  " }, ["download", "processCurrent", "fetchCaptions"]],
    ["no source file", { sourceVideoPath: null }, ["extractEmbedded", "recognizeVideo"]],
    // A downloading video has no path yet.
    ["no video path", { videoPath: null }, ["pickExportPath", "exportVideo"]],
    ["no cues", { hasCues: false }, ["tidy", "dub", "dubAndExport"]],
    // Nothing to burn in: no subtitle file and the logo off.
    [
      "no subtitle file and no logo",
      { srtPath: null, logoEnabled: false },
      ["dubAndExport", "exportVideo"],
    ],
    ["no subtitle file, logo on", { srtPath: null }, []],
    ["the dub's audio without a dub", { exportAudio: "dub" }, ["exportVideo"]],
    ["the dub's audio with a dub", { exportAudio: "dub", dubPreviewPath: "/v/a_zh_dub.mp3" }, []],
    ["a clone voice without recording", { cloneVoiceMissing: true }, ["dub", "dubAndExport"]],
    ["no voice environment", { voiceInstalled: false }, ["dub", "dubAndExport"]],
    ["no current video", { currentVideoPath: null }, ["dubAndExport"]],
    ["no chosen caption language", { captionLanguage: "" }, ["saveCaptions"]],
  ])("with %s disables %j", (_, over, disabled) => {
    const expected = ALL.filter((name) => !disabled.includes(name));
    expect(enabled(studioControls(base(over)))).toEqual(expected);
  });
});

describe("which control spins", () => {
  it.each<[Partial<StudioControlInput>, string[]]>([
    [{ phase: "download" }, ["download"]],
    [{ phase: "download", pipeline: true }, ["processCurrent"]],
    [{ phase: "export", pipeline: true }, ["exportVideo", "processCurrent"]],
    [{ phase: "info" }, ["fetchCaptions"]],
    [{ phase: "captions" }, ["fetchCaptions"]],
    [{ phase: "extract-subs" }, ["extractEmbedded"]],
    [{ phase: "transcribe" }, ["recognizeVideo"]],
    [{ phase: "tidy" }, ["tidy"]],
    [{ phase: "omnivoice", dubOutput: "dub" }, ["dub"]],
    [{ phase: "omnivoice", dubOutput: "speech" }, []],
    [{ phase: "omnivoice", dubOutput: "dub-export" }, ["dubAndExport"]],
    [{ phase: "export", dubOutput: "dub-export" }, ["dubAndExport"]],
    [{ phase: "export", dubOutput: "dub" }, ["exportVideo"]],
  ])("while busy with %j", (over, names) => {
    expect(spinning(studioControls(base({ busy: true, ...over })))).toEqual(names.sort());
  });

  it("spins nothing once the job has ended, whatever its phase", () => {
    expect(spinning(studioControls(base({ phase: "download", pipeline: false })))).toEqual([]);
  });
});

describe("derived texts and values", () => {
  const video = {
    title: "t",
    path: "/v/a.mp4",
    duration: 125,
    width: 1920,
    height: 1080,
    bytes: 5 * 1_048_576,
    thumbnail: null,
    videoId: "",
  };
  it.each([
    [{}, "1920×1080 · 2:05 · 5.0 MB"],
    [{ width: 0 }, "2:05 · 5.0 MB"],
    [{ height: null }, "2:05 · 5.0 MB"],
    [{ duration: 0, bytes: null }, "1920×1080"],
    [{ width: null, duration: null, bytes: 0 }, ""],
  ])("summarises %j as %j", (over, text) => {
    expect(videoSummary({ ...video, ...over })).toBe(text);
  });

  it("previews a dub only when it is not the video itself", () => {
    expect(dubPreviewFor("/v/a.mp4", "/v/a.mp4")).toBeNull();
    expect(dubPreviewFor("/v/a_zh_dub.mp3", "/v/a.mp4")).toBe("/v/a_zh_dub.mp3");
    expect(dubPreviewFor(null, "/v/a.mp4")).toBeNull();
  });

  it("shows the style controls with a subtitle file or loaded cues", () => {
    expect([
      hasSubtitles(null, false),
      hasSubtitles("/s.srt", false),
      hasSubtitles(null, true),
    ]).toEqual([false, true, true]);
  });
});

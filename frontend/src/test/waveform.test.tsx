import { act, fireEvent, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { WaveformStrip } from "@/components/preview";
import { NO_SOUND_TEXT, READING_SOUND_TEXT } from "@/components/preview/WaveformStrip";
import type { AudioPeaks, SubtitleCue } from "@/lib/types";
import {
  bandNumberFits,
  clampView,
  cuesInView,
  draggedTimes,
  followView,
  spanLabel,
  zoomedSpan,
} from "@/lib/waveform";
import { PlaybackProvider, usePlaybackActions, usePlaybackSelector } from "@/state/playback";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

describe("the strip's rules", () => {
  it.each([
    [30, -1, 20],
    [30, 1, 60],
    [5, -1, 5],
    [300, 1, 300],
    [45, 1, 120],
    [1000, -1, 120],
  ] as const)("a span of %s zoomed %s is %s", (span, direction, next) => {
    expect(zoomedSpan(span, direction)).toBe(next);
  });

  it.each([
    [14, 1, true],
    [13, 1, false],
    [20, 12, true],
    [19, 12, false],
    [4, 7, false],
  ])("a band %s px wide has room for the number %s: %s", (width, number, fits) => {
    expect(bandNumberFits(width, number)).toBe(fits);
  });

  it.each([
    [30, "30 秒"],
    [120, "2 分钟"],
  ])("labels %s as %s", (span, label) => {
    expect(spanLabel(span)).toBe(label);
  });

  it.each([
    ["a position inside the view keeps it", 0, 30, 12, null, 0],
    ["one near its end pages on", 0, 30, 27.5, null, 24.5],
    ["one before it pages back", 60, 30, 10, null, 7],
    ["never before 0", 60, 30, 1, null, 0],
    ["never past the end of the sound", 0, 30, 95, 100, 70],
    ["a sound shorter than the view starts at 0", 0, 30, 25, 20, 0],
  ])("%s", (_, view, span, playhead, duration, next) => {
    expect(followView(view, span, playhead, duration)).toBeCloseTo(next, 9);
  });

  it("keeps a moved view within the sound", () => {
    expect(clampView(-5, 30, null)).toBe(0);
    expect(clampView(500, 30, null)).toBe(500);
    expect(clampView(500, 30, 100)).toBe(70);
  });

  it.each([
    ["an edge moves the start alone", "start", 1000, 3000, 500, [1500, 3000]],
    ["not past the end", "start", 1000, 3000, 5000, [2900, 3000]],
    ["nor before 0", "start", 1000, 3000, -5000, [0, 3000]],
    ["the end edge moves the end", "end", 1000, 3000, -1200, [1000, 1800]],
    ["not before the start", "end", 1000, 3000, -5000, [1000, 1100]],
    ["the middle moves both", "move", 1000, 3000, 250.4, [1250, 3250]],
    ["a whole cue stops at 0", "move", 1000, 3000, -4000, [0, 2000]],
  ] as const)("%s", (_, hold, start, end, delta, times) => {
    const next = draggedTimes(hold, start, end, delta);
    expect([next.startMs, next.endMs]).toEqual(times);
  });

  it("shows the cues that reach into the view", () => {
    const cues = [
      { start: 0, end: 5 },
      { start: 9, end: 11 },
      { start: 20, end: 25 },
      { start: 40, end: 41 },
    ];
    expect(cuesInView(cues, 10, 30)).toEqual([1, 2]);
    expect(cuesInView(cues, 5, 4)).toEqual([]);
  });
});

const cue = (start: number, end: number, text: string): SubtitleCue => ({
  start,
  end,
  text,
  time: "",
});

let mock: MockHost;
let studio: StudioHarness;
let seeks: number[];

let playback: ReturnType<typeof usePlaybackActions>;
function PlaybackProbe() {
  const request = usePlaybackSelector((p) => p.seekRequest);
  const actions = usePlaybackActions();
  useEffect(() => {
    playback = actions;
    if (request) seeks.push(request.time);
  }, [actions, request]);
  return null;
}

const peaks = (state: AudioPeaks["state"], columns: number): AudioPeaks => ({
  state,
  duration: 60,
  peaks: Array.from({ length: columns * 2 }, (_, k) => (k % 2 === 0 ? -40 : 40)),
  error: null,
});

describe("the waveform strip", () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    seeks = [];
    mock = installMockHost();
    for (const cmd of ["tool_status", "omnivoice_status", "transcribe_status", "preview_logo"]) {
      mock.autoAnswers.set(cmd, () => {
        throw "skip";
      });
    }
    mock.autoAnswers.set("save_subtitle", () => null);
    mock.autoAnswers.delete("audio_peaks");
    // The strip is 600 px wide.
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      left: 0,
      top: 0,
      right: 600,
      bottom: 72,
      width: 600,
      height: 72,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    studio = renderStudio(
      localStorage,
      <PlaybackProvider>
        <PlaybackProbe />
        <WaveformStrip path="/v/film.mp4" />
      </PlaybackProvider>,
    );
    await settle();
    act(() => void studio.current.loadSubtitle("/v/film.srt"));
    mock.resolve("preview_subtitle", {
      cueCount: 2,
      cues: [cue(3, 6, "一"), cue(9, 12, "二")],
    });
    await settle();
  });

  afterEach(() => {
    studio.unmount();
    mock.uninstall();
    vi.restoreAllMocks();
    vi.useRealTimers();
    localStorage.clear();
  });

  const answerPeaks = async (answer: AudioPeaks) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    mock.resolve("audio_peaks", answer);
    await settle();
  };

  it("says it reads the sound until the peaks come, and asks again while they are read", async () => {
    expect(screen.getByRole("status")).toHaveTextContent(READING_SOUND_TEXT);
    await answerPeaks(peaks("reading", 600));
    expect(mock.callsOf("audio_peaks")[0].args).toEqual({
      path: "/v/film.mp4",
      from: 0,
      to: 30,
      columns: 600,
    });
    expect(screen.queryByRole("status")).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(mock.pending("audio_peaks")).toHaveLength(1);
  });

  it("says so for a video without sound", async () => {
    await answerPeaks({ state: "silent", duration: 60, peaks: [], error: null });
    expect(screen.getByRole("status")).toHaveTextContent(NO_SOUND_TEXT);
  });

  it("moves a cue's start by its band's left edge, as one change", async () => {
    await answerPeaks(peaks("ready", 600));
    // 600 px show 30 s: 20 px a second. The first band starts at 60 px.
    const edge = screen.getByLabelText("第 1 条字幕的开始");
    fireEvent.pointerDown(edge, { button: 0, pointerId: 1, clientX: 60 });
    fireEvent.pointerMove(edge, { pointerId: 1, clientX: 70 });
    // Nothing changes until the button is let go; the band shows where it goes.
    expect(studio.current.subtitle!.cues[0].start).toBe(3);
    expect(screen.getByRole("group", { name: "第 1 条字幕的时间段" })).toHaveStyle({
      left: "70px",
    });
    fireEvent.pointerUp(edge, { pointerId: 1, clientX: 70 });
    expect(studio.current.subtitle!.cues[0]).toMatchObject({ start: 3.5, end: 6 });
    act(() => studio.current.undoCueChange());
    expect(studio.current.subtitle!.cues[0]).toMatchObject({ start: 3, end: 6 });
  });

  it("moves a whole cue by its middle, and seeks on a click", async () => {
    await answerPeaks(peaks("ready", 600));
    const band = screen.getByRole("group", { name: "第 2 条字幕的时间段" });
    fireEvent.pointerDown(band, { button: 0, pointerId: 1, clientX: 200 });
    fireEvent.pointerMove(band, { pointerId: 1, clientX: 180 });
    fireEvent.pointerUp(band, { pointerId: 1, clientX: 180 });
    expect(studio.current.subtitle!.cues[1]).toMatchObject({ start: 8, end: 11 });
    fireEvent.pointerDown(band, { button: 0, pointerId: 2, clientX: 300 });
    fireEvent.pointerUp(band, { pointerId: 2, clientX: 301 });
    expect(seeks).toEqual([15.05]);
    expect(studio.current.subtitle!.cues[1]).toMatchObject({ start: 8, end: 11 });
  });

  it("follows playback, and zooms around the play position", async () => {
    await answerPeaks(peaks("ready", 600));
    act(() => playback.setTime(29));
    expect(screen.getByText(/0:26 – 0:56/u)).toBeVisible();
    fireEvent.click(screen.getByRole("button", { name: "放大" }));
    expect(screen.getByText("20 秒")).toBeVisible();
  });
});

/**
 * What the suites of the studio's flows share: the fixtures the flows are
 * fed, a fresh studio on a fresh mock host for every test (a suite calls
 * `setUpFlowStudio` once), the driver of the flows' command chains, and the
 * table of a flow's preconditions.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { cuesToSrt } from "@/lib/cues";
import type {
  CaptionTrack,
  DownloadedVideo,
  ExportRequest,
  SubtitleCue,
  SubtitlePreview,
  VideoInfo,
} from "@/lib/types";
import { createStudio, type Studio } from "@/state/studio";

import { exportRequestWith, toolStatus, voiceStatus } from "./fixtures";
import { installMockHost, type MockHost } from "./mockHost";
import { studioView, type StudioView } from "./studio";

// ---- fixtures ----

export const URL = "https://www.youtube.com/watch?v=abc";
export const info: VideoInfo = {
  id: "abc",
  title: "标题",
  duration: null,
  width: 1280,
  height: 720,
  thumbnail: "https://i.ytimg.com/vi/abc/hq.jpg",
  webpageUrl: URL,
};
export const file: DownloadedVideo = {
  path: "/out/标题 [abc].mp4",
  bytes: 1234,
  duration: 12.5,
  width: null,
  height: 720,
};
export const tracks: CaptionTrack[] = [
  { language: "en", name: "English", automatic: false },
  { language: "zh-Hans", name: "中文（简体）", automatic: true },
];
export const cue = (start: number, text: string): SubtitleCue => ({
  time: `00:00:0${start},000 --> 00:00:0${start + 1},000`,
  text,
  start,
  end: start + 1,
});
export const preview: SubtitlePreview = { cueCount: 2, cues: [cue(1, "你好"), cue(3, "再见")] };
export const tools = toolStatus;
export const VIDEO = "/v/movie.mp4";
export const localVideo = {
  title: "movie.mp4",
  path: VIDEO,
  duration: 30,
  width: 1920,
  height: 1080,
  bytes: 99,
  thumbnail: null,
  videoId: "",
};
export const exportKeys = (over: Partial<ExportRequest>): Record<string, unknown> => ({
  ...exportRequestWith({
    videoPath: VIDEO,
    srtPath: "/s/movie.srt",
    srtText: cuesToSrt(preview.cues),
    outputPath: "/v/movie_subtitled.mp4",
    ...over,
  }),
});

// ---- the studio under test and the driver of its command chains ----

export let mock: MockHost;
export let studio: Studio;
export const view = (): StudioView => studioView(studio);

/** Gives every test of the calling suite a fresh studio on a fresh mock host. */
export function setUpFlowStudio(): void {
  beforeEach(() => {
    mock = installMockHost();
    mock.autoAnswers.set("resume_job", () => null);
    mock.autoAnswers.set("cancel_job", () => null);
    studio = createStudio(null);
    studio.updateSettings({ outputDir: "/out" });
  });
  afterEach(() => {
    mock.uninstall();
    vi.useRealTimers();
  });
}

/** Lets every pending callback run. */
export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

class Rejection {
  constructor(readonly reason: unknown) {}
}
export const rejects = (reason: unknown) => new Rejection(reason);

/** One command of a chain: its name, the arguments it must be sent (unchecked when undefined), the answer. */
export type Step = [cmd: string, args: Record<string, unknown> | undefined, answer: unknown];

/** Starts a flow and answers its commands in order; each must be the only pending call when its turn comes. */
export async function drive(flow: () => Promise<void>, steps: readonly Step[]): Promise<void> {
  const done = flow();
  for (const [cmd, args, answer] of steps) {
    await flush();
    expect(mock.pending().map((c) => c.cmd)).toEqual([cmd]);
    const call = mock.pendingCall(cmd);
    if (args !== undefined) expect(call.args).toEqual(args);
    if (answer instanceof Rejection) call.reject(answer.reason);
    else call.resolve(answer);
  }
  await done;
  await flush();
  expect(mock.pending()).toEqual([]);
}

/** How often the end of a flow let the back end run on. */
export const resumes = () => mock.callsOf("resume_job").length;

export const loadSubtitle = (path = "/s/movie.srt", cues: SubtitlePreview = preview) =>
  studio.subtitle.set({ status: "loaded", srtPath: path, subtitle: cues });
export const haveVideo = () =>
  studio.patch({ video: localVideo, sourceVideoPath: VIDEO, exportPath: null });
export const haveVoiceEnvironment = () =>
  studio.patch({ omnivoice: voiceStatus({ home: "/d/omnivoice" }) });

// ---- preconditions ----

export type Seed = () => void;
export const nothing: Seed = () => {};

/** A flow refused: what the case is, the flow, what is set up before it, the message shown. */
export type PreconditionCase = [what: string, flow: keyof Studio, seed: Seed, message: string];

/** The flows' preconditions, checked in order: the first that fails is shown and nothing is called. */
export function describePreconditions(cases: readonly PreconditionCase[]): void {
  describe("preconditions, in order: the first that fails is shown and nothing is called", () => {
    it.each<PreconditionCase>(cases)("%s", async (_, flow, seed, message) => {
      seed();
      studio.job.set({ notice: "上一次的提示" });
      await (studio[flow] as () => Promise<void>)();
      await flush();
      expect(view()).toMatchObject({ error: message, busy: false });
      expect(mock.commandNames()).toEqual([]);
    });
  });
}

/**
 * A page whose process was lost comes back as it was, and takes the end of
 * the job it waited for as its flow would have.
 */
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { snapshotText, type PageSnapshot } from "@/lib/pageMemory";
import type { SubtitlePreview } from "@/lib/types";
import { KEEP_DELAY_MS } from "@/state/pageKeeper";
import { createStudio, type Studio } from "@/state/studio";

import { toolStatus } from "./fixtures";
import { installMockHost, type MockHost } from "./mockHost";

const VIDEO = "/v/talk.mp4";
const SRT = "/v/talk.srt";
const preview: SubtitlePreview = {
  cueCount: 1,
  cues: [{ time: "00:00:00,000 --> 00:00:01,000", text: "你好", start: 0, end: 1 }],
};
const kept: PageSnapshot = {
  page: "studio",
  settingsSection: "general",
  url: "",
  video: {
    title: "talk.mp4",
    path: VIDEO,
    duration: 3,
    width: 320,
    height: 240,
    bytes: 99,
    thumbnail: null,
    videoId: "",
  },
  sourceVideoPath: VIDEO,
  dubPreviewPath: null,
  exportAudio: "original",
  exportPath: "/v/talk_subtitled.mp4",
  exportedPath: null,
  speechText: "",
  speechResult: null,
  srtPath: SRT,
  dubOutput: null,
};
const noJob = { running: false, paused: false, answer: null };

let mock: MockHost;
let studio: Studio;
let stop: () => void;

/** Lets every pending callback run. */
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Starts the page as the window loads it again, with what the window kept. */
async function loadAgain(snapshot: PageSnapshot | null, job: unknown = noJob): Promise<void> {
  mock.autoAnswers.set("page_state", () => ({
    state: snapshot ? snapshotText(snapshot) : null,
    job,
  }));
  stop = studio.start();
  await flush();
}

/** The lost page's tidy, ended with its answer. */
const lostTidy = (over: Record<string, unknown> = {}) => ({
  running: false,
  paused: false,
  answer: {
    command: "tidy_subtitles",
    ok: true,
    value: {
      path: "/v/talk.zh.srt",
      fileId: "tidy",
      cueCount: 1,
      fallback: false,
      translated: true,
      untranslated: 0,
      ...over,
    },
  },
});

beforeEach(() => {
  mock = installMockHost();
  mock.autoAnswers.set("resume_job", () => null);
  mock.autoAnswers.set("tool_status", () => toolStatus(true));
  mock.autoAnswers.set("omnivoice_status", () => ({ installed: false, device: null, home: "/d" }));
  mock.autoAnswers.set("transcribe_status", () => ({ ready: true }));
  mock.autoAnswers.set("preview_logo", () => ({ pngBase64: "AA==", width: 1, height: 1 }));
  mock.autoAnswers.set("take_opened_files", () => []);
  studio = createStudio(null);
});
afterEach(() => {
  stop();
  mock.uninstall();
});

describe("what the window keeps of the page", () => {
  it("takes back the video, the page, the export and the cues read again from the subtitle", async () => {
    await loadAgain({ ...kept, page: "captions", exportedPath: "/v/talk_subtitled.mp4" });
    expect(mock.pendingCall("preview_subtitle").args).toMatchObject({ path: SRT });
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.workspace.get()).toMatchObject({
      page: "captions",
      video: kept.video,
      sourceVideoPath: VIDEO,
      exportPath: "/v/talk_subtitled.mp4",
      exportedPath: "/v/talk_subtitled.mp4",
    });
    expect(studio.subtitle.get()).toMatchObject({
      status: "loaded",
      srtPath: SRT,
      subtitle: preview,
    });
    expect(studio.job.get()).toMatchObject({ busy: false, error: null });
    // Nothing to follow: no job ran.
    expect(mock.callsOf("lost_job")).toEqual([]);
  });

  it("says why the cues are gone when the subtitle can no longer be read, and keeps its path", async () => {
    await loadAgain(kept);
    mock.reject("preview_subtitle", "无法读取字幕：文件不存在");
    await flush();
    expect(studio.subtitle.get()).toMatchObject({ srtPath: SRT, subtitle: null });
    expect(studio.job.get().error).toBe("无法读取字幕：文件不存在");
    expect(studio.workspace.get().video).toEqual(kept.video);
  });

  it("changes nothing on a first load, and hands over every change a moment later", async () => {
    await loadAgain(null);
    expect(studio.workspace.get().video).toBeNull();
    expect(mock.keptStates()).toHaveLength(1);
    studio.patch({ video: kept.video, sourceVideoPath: VIDEO, url: "a" });
    studio.patch({ url: "ab" });
    studio.subtitle.set({ srtPath: SRT });
    // A progress event changes nothing kept: nothing is sent for it.
    mock.emit("job-progress", { phase: "export", percent: 5, message: "正在导出 5%" });
    await sleep(KEEP_DELAY_MS + 50);
    expect(mock.keptStates()).toHaveLength(2);
    expect(mock.keptStates()[1]).toMatchObject({ url: "ab", video: kept.video, srtPath: SRT });
    mock.emit("job-progress", { phase: "export", percent: 6, message: "正在导出 6%" });
    await sleep(KEEP_DELAY_MS + 50);
    expect(mock.keptStates()).toHaveLength(2);
  });
});

describe("the job the lost page waited for", () => {
  const exportDone = {
    command: "export_video",
    ok: true,
    value: { path: "/v/talk_subtitled.mp4", bytes: 5, fileId: "export" },
  };

  it("shows it running, paused as it was, and takes its export when it ends", async () => {
    await loadAgain(kept, { running: true, paused: true, answer: null });
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.job.get()).toMatchObject({ busy: true, jobPaused: true });
    await studio.togglePause();
    expect(mock.callsOf("resume_job")).toHaveLength(1);
    mock.emit("job-progress", { phase: "export", percent: 40, message: "正在导出 40%" });
    expect(studio.job.get()).toMatchObject({ busy: true, jobPaused: false });
    expect(studio.job.get().progress.message).toBe("正在导出 40%");

    mock.autoAnswers.set("lost_job", () => ({ running: false, paused: false, answer: exportDone }));
    mock.emit("lost-job-ended", null);
    await flush();
    await flush();
    expect(studio.workspace.get()).toMatchObject({
      exportPath: "/v/talk_subtitled.mp4",
      exportedPath: "/v/talk_subtitled.mp4",
    });
    expect(studio.job.get()).toMatchObject({
      busy: false,
      notice: "导出完成",
      progress: { phase: "export", percent: 100, message: "导出完成" },
    });
  });

  it("loads a tidy that ended while the page was away as the cue list, with its notice", async () => {
    await loadAgain(kept, lostTidy());
    // The kept subtitle first, then the tidy's, which wins.
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(mock.pendingCall("preview_subtitle").args).toMatchObject({ path: "/v/talk.zh.srt" });
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.subtitle.get().srtPath).toBe("/v/talk.zh.srt");
    expect(studio.job.get()).toMatchObject({ busy: false, notice: "字幕已翻译并整理为 1 条" });
  });

  it("says why a lost Chinese tidy asked for a bilingual file made none", async () => {
    studio.setTidyBilingual(true);
    await loadAgain(kept, lostTidy({ translated: false }));
    mock.resolve("preview_subtitle", preview);
    await flush();
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.job.get()).toMatchObject({
      busy: false,
      notice: "字幕已整理为 1 条；字幕本来是中文，没有生成双语字幕",
    });
  });

  it("settles a lost tidy's bilingual file too, asking about it when it went beside a file", async () => {
    mock.files.set("/v/talk.bilingual.srt", "the user's");
    await loadAgain(
      kept,
      lostTidy({
        bilingualPath: "/v/talk-2.bilingual.srt",
        bilingualFileId: "bi",
        bilingualTakenPath: "/v/talk.bilingual.srt",
      }),
    );
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.job.get().outputQuestion).toEqual({
      path: "/v/talk.bilingual.srt",
      alternative: "/v/talk-2.bilingual.srt",
    });
    studio.answerOutputQuestion("rename");
    await flush();
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.subtitle.get().srtPath).toBe("/v/talk.zh.srt");
    expect(studio.job.get()).toMatchObject({
      busy: false,
      notice: "字幕已翻译并整理为 1 条；双语字幕：talk-2.bilingual.srt",
    });
  });

  it("asks about an output that went beside a file of its name, and 取消 removes it", async () => {
    mock.files.set("/v/talk_subtitled.mp4", "the user's");
    const beside = "/v/talk_subtitled-2.mp4";
    await loadAgain(kept, {
      running: false,
      paused: false,
      answer: {
        command: "export_video",
        ok: true,
        value: { path: beside, bytes: 5, fileId: "export", takenPath: "/v/talk_subtitled.mp4" },
      },
    });
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.job.get().outputQuestion).toEqual({
      path: "/v/talk_subtitled.mp4",
      alternative: beside,
    });
    studio.answerOutputQuestion("cancel");
    await flush();
    expect(mock.pendingCall("discard_output").args).toEqual({ path: beside, fileId: "export" });
    mock.resolve("discard_output", null);
    await flush();
    expect(studio.job.get()).toMatchObject({ busy: false, notice: "已取消" });
    expect(studio.workspace.get().exportedPath).toBeNull();
  });

  it.each([
    ["a failure in the banner", "无法导出视频：磁盘已满", { error: "无法导出视频：磁盘已满" }],
    ["a cancellation as the notice", "已取消", { notice: "已取消", error: null }],
  ])("tells %s", async (_, rejection, shown) => {
    await loadAgain(null, { running: true, paused: false, answer: null });
    expect(studio.job.get().busy).toBe(true);
    mock.autoAnswers.set("lost_job", () => ({
      running: false,
      paused: false,
      answer: { command: "export_video", ok: false, value: rejection },
    }));
    mock.emit("lost-job-ended", null);
    await flush();
    await flush();
    expect(studio.job.get()).toMatchObject({ busy: false, ...shown });
  });
});

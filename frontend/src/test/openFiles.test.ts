import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { INITIAL_BATCH_STATE } from "@/lib/batch";
import type { MediaProbe, SubtitlePreview } from "@/lib/types";
import { createStudio, type Studio } from "@/state/studio";

import { toolStatus } from "./fixtures";
import { installMockHost, type MockHost } from "./mockHost";

const VIDEO = "/v/talk.mp4";
const SRT = "/v/talk.srt";
const probe: MediaProbe = { path: VIDEO, duration: 3, width: 320, height: 240, bytes: 99 };
const preview: SubtitlePreview = {
  cueCount: 1,
  cues: [{ time: "00:00:00,000 --> 00:00:01,000", text: "你好", start: 0, end: 1 }],
};

let mock: MockHost;
let studio: Studio;
let stop: () => void;

/** Lets every pending callback run. */
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const pendingNames = () => mock.pending().map((c) => c.cmd);

beforeEach(async () => {
  mock = installMockHost();
  mock.autoAnswers.set("resume_job", () => null);
  mock.autoAnswers.set("tool_status", () => toolStatus(true));
  mock.autoAnswers.set("omnivoice_status", () => ({ installed: false, device: null, home: "/d" }));
  mock.autoAnswers.set("transcribe_status", () => ({ ready: true }));
  mock.autoAnswers.set("preview_logo", () => ({ pngBase64: "AA==", width: 1, height: 1 }));
  mock.autoAnswers.set("flow_ended", () => false);
  mock.autoAnswers.set("batch_state", () => INITIAL_BATCH_STATE);
  studio = createStudio(null);
  stop = studio.start();
  await flush();
});
afterEach(() => {
  stop();
  mock.uninstall();
});

describe("files handed over to the page", () => {
  it("opens those of the command line at start: the video, then its subtitle, and names a missing one", async () => {
    mock.resolve("take_opened_files", [
      { path: SRT, status: "ok" },
      { path: "/v/gone.mp4", status: "missing" },
      { path: VIDEO, status: "ok" },
    ]);
    await flush();
    expect(pendingNames()).toEqual(["probe_media"]);
    expect(mock.pendingCall("probe_media").args).toEqual({ path: VIDEO });
    mock.resolve("probe_media", probe);
    await flush();
    expect(pendingNames()).toEqual(["preview_subtitle"]);
    mock.resolve("preview_subtitle", preview);
    await flush();
    expect(studio.workspace.get().video?.path).toBe(VIDEO);
    expect(studio.workspace.get().exportPath).toBe("/v/talk_subtitled.mp4");
    expect(studio.subtitle.get()).toMatchObject({ status: "loaded", srtPath: SRT });
    expect(studio.job.get().error).toBe("找不到文件：/v/gone.mp4");
  });

  it("takes files handed over later when told, and makes an SVG the logo", async () => {
    mock.resolve("take_opened_files", []);
    mock.emit("files-opened", null);
    await flush();
    mock.resolve("take_opened_files", [{ path: "/v/logo.svg", status: "ok" }]);
    await flush();
    expect(studio.settings.get()).toMatchObject({ svgPath: "/v/logo.svg", logoEnabled: true });
    expect(mock.callsOf("preview_logo").at(-1)?.args).toEqual({ path: "/v/logo.svg" });
  });

  it("writes the edits of the subtitle before another one is opened", async () => {
    mock.resolve("take_opened_files", []);
    const first = studio.openFiles([{ path: "/v/a.srt", status: "ok" }]);
    await flush();
    mock.resolve("preview_subtitle", preview);
    await first;
    studio.updateCueText(0, "改过");
    const opening = studio.openFiles([{ path: "/v/b.srt", status: "ok" }]);
    await flush();
    expect(pendingNames()).toEqual(["save_subtitle"]);
    expect(mock.pendingCall("save_subtitle").args).toMatchObject({ path: "/v/a.srt" });
    mock.resolve("save_subtitle", null);
    await flush();
    expect(pendingNames()).toEqual(["preview_subtitle"]);
    mock.resolve("preview_subtitle", preview);
    await opening;
    expect(studio.subtitle.get().srtPath).toBe("/v/b.srt");
  });

  it("opens nothing while a flow runs, and says so with what could not be opened anyway", async () => {
    mock.resolve("take_opened_files", []);
    studio.job.set({ busy: true });
    await studio.openFiles([
      { path: VIDEO, status: "ok" },
      { path: "/v/notes.txt", status: "ok" },
    ]);
    expect(pendingNames()).toEqual([]);
    expect(studio.job.get().error).toBe(
      "任务进行中，暂时不能打开：talk.mp4\n无法打开「notes.txt」：只能打开视频（MP4、MKV、WebM、MOV、M4V）、SRT 字幕或 SVG Logo",
    );
  });

  it("puts a failed opening and the files it could not open in one banner", async () => {
    mock.resolve("take_opened_files", []);
    const opening = studio.openFiles([
      { path: VIDEO, status: "ok" },
      { path: "/v/other.mp4", status: "ok" },
    ]);
    await flush();
    mock.reject("probe_media", "无法读取视频：不是视频文件");
    await opening;
    expect(studio.job.get().error).toBe(
      "无法读取视频：不是视频文件\n一次只能打开一个视频，没有打开：other.mp4",
    );
  });

  it("fills the link field with a dropped link, unless a flow runs", () => {
    studio.dropLink("https://www.youtube.com/watch?v=x");
    expect(studio.workspace.get().url).toBe("https://www.youtube.com/watch?v=x");
    studio.job.set({ busy: true });
    studio.dropLink("https://www.youtube.com/watch?v=y");
    expect(studio.workspace.get().url).toBe("https://www.youtube.com/watch?v=x");
  });
});

describe("the desktop and a running flow", () => {
  beforeEach(() => mock.resolve("take_opened_files", []));

  it("hears of every flow's end in the page's words, and of a cancelled one without any", async () => {
    studio.patch({ exportedPath: "/v/talk_subtitled.mp4" });
    await studio.runJob(async () => {
      mock.emit("job-progress", { phase: "export", percent: 100, message: "导出完成" });
      studio.job.set({ notice: "导出完成" });
    });
    await studio.runJob(async () => {
      mock.emit("job-progress", { phase: "export", percent: 5, message: "正在导出 5%" });
      throw "已取消";
    });
    expect(mock.callsOf("flow_ended").map((c) => c.args)).toEqual([
      { title: "导出完成", body: "talk_subtitled.mp4", revealPath: "/v/talk_subtitled.mp4" },
      {},
    ]);
  });

  it("keeps running behind a closed window while a flow runs, and says where the export goes", async () => {
    expect(await mock.requestClose()).toBeUndefined();
    studio.patch({ exportPath: "/v/out.mp4" });
    studio.job.set({
      busy: true,
      progress: { phase: "export", percent: 10, message: "正在导出 10%" },
    });
    const answer = await mock.requestClose();
    expect(answer && "keepRunning" in answer ? answer.keepRunning.title : null).toBe(
      "任务仍在进行",
    );
    expect(answer && "keepRunning" in answer ? answer.keepRunning.body : null).toContain(
      "结果将保存到：/v/out.mp4",
    );
  });

  // A paused job cannot go on behind a hidden window: closing would cancel
  // it, so the window stays and the user chooses.
  it.each([
    // choice, the commands the answer sends, whether the window is closed again, the flow's end
    ["cancel", ["cancel_job"], true, "已取消"],
    ["resume", ["resume_job"], true, null],
    ["stay", [], false, null],
  ] as const)(
    "asks before a paused flow is lost with the window: %s",
    async (choice, sent, closed, notice) => {
      mock.autoAnswers.set("pause_job", () => null);
      const flow = studio.runJob(async (run) => {
        await run.step(() => mock.host.invoke("export_video", {}));
      });
      await flush();
      await studio.togglePause();
      expect(await mock.requestClose()).toEqual({ stayOpen: true });
      expect(studio.job.get().closeQuestion).toBe(true);
      const before = mock.calls.length;
      const answered = studio.answerCloseQuestion(choice);
      await flush();
      expect(studio.job.get().closeQuestion).toBe(false);
      expect(mock.calls.slice(before).map((c) => c.cmd)).toEqual(sent);
      if (choice === "cancel") {
        mock.resolve("cancel_job", null);
        await flush();
        // The window closes only once the flow has ended.
        expect(mock.window.close).not.toHaveBeenCalled();
        mock.reject("export_video", "已取消");
      }
      await answered;
      expect(mock.window.close).toHaveBeenCalledTimes(closed ? 1 : 0);
      // Closed again: the flow that runs on keeps the application behind a hidden window.
      if (choice === "resume") expect(await mock.requestClose()).toHaveProperty("keepRunning");
      if (choice === "stay")
        expect(studio.job.get()).toMatchObject({ busy: true, jobPaused: true });
      if (choice !== "cancel") mock.resolve("export_video", {});
      await flow;
      expect(studio.job.get().notice).toBe(notice);
    },
  );
});

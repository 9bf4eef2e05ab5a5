import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createJobControl, type ErrorSource, type JobControl, type JobRun } from "@/state/job";

import { installMockHost, type MockHost } from "./mockHost";

let mock: MockHost;
let job: JobControl;

beforeEach(() => {
  mock = installMockHost();
  mock.autoAnswers.set("resume_job", () => null);
  job = createJobControl();
});
afterEach(() => mock.uninstall());

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("runJob", () => {
  it.each<[string, unknown, Partial<ReturnType<JobControl["store"]["get"]>>]>([
    [
      "a failure goes to the banner and the log",
      "下载失败",
      {
        error: "下载失败",
        notice: null,
        log: ["下载失败"],
        progress: { phase: "idle", percent: null, message: "" },
      },
    ],
    [
      "a cancellation becomes the notice",
      "已取消",
      {
        error: null,
        notice: "已取消",
        log: [],
        progress: { phase: "idle", percent: null, message: "已取消" },
      },
    ],
    ["a blank failure shows the fallback text", "  ", { error: "操作失败", log: ["操作失败"] }],
    [
      "a cancellation text with a blank in front is a failure",
      " 已取消",
      { error: " 已取消", notice: null },
    ],
  ])("%s", async (_, failure, expected) => {
    await job.runJob(async () => {
      throw failure;
    });
    expect(job.store.get()).toMatchObject({ busy: false, jobPaused: false, ...expected });
    expect(mock.commandNames()).toEqual(["resume_job"]);
  });

  it("is busy for the whole flow, clears the banner first and resumes at the end", async () => {
    job.reportError("old");
    const done = job.runJob(async (run) => {
      await run.step(() => mock.host.invoke("first"));
      await run.step(() => mock.host.invoke("second"));
    });
    expect(job.store.get()).toMatchObject({ busy: true, error: null, notice: null });
    mock.resolve("first", null);
    await flush();
    expect(job.store.get().busy).toBe(true);
    mock.resolve("second", null);
    await done;
    expect(job.store.get().busy).toBe(false);
    expect(mock.commandNames()).toEqual(["first", "second", "resume_job"]);
  });

  it("ignores a resume that fails", async () => {
    mock.autoAnswers.set("resume_job", () => {
      throw "不在运行";
    });
    await job.runJob(async () => {});
    expect(job.store.get().error).toBeNull();
  });

  it("ignores a second flow while one runs", async () => {
    let second = false;
    const first = job.runJob((run) => run.step(() => mock.host.invoke("first")).then(() => {}));
    await job.runJob(async () => {
      second = true;
    });
    expect(second).toBe(false);
    mock.resolve("first", null);
    await first;
    expect(mock.commandNames()).toEqual(["first", "resume_job"]);
  });

  it("marks the one-click flow for as long as it runs", async () => {
    const done = job.runJob(
      async () => {
        expect(job.store.get().pipeline).toBe(true);
        throw "x";
      },
      { pipeline: true },
    );
    await done;
    expect(job.store.get().pipeline).toBe(false);
  });
});

describe("stop and pause", () => {
  it("a stop between two commands ends the flow before the next one starts", async () => {
    mock.autoAnswers.set("cancel_job", () => null);
    let run!: JobRun;
    let reached = false;
    const done = job.runJob(async (r) => {
      run = r;
      await run.step(() => mock.host.invoke("download_video"));
      // The first command has answered; the stop arrives before the next starts.
      await job.cancel();
      await run.step(() => mock.host.invoke("export_video"));
      reached = true;
    });
    mock.resolve("download_video", {});
    await done;
    expect(reached).toBe(false);
    expect(mock.commandNames()).toEqual(["download_video", "cancel_job", "resume_job"]);
    expect(job.store.get()).toMatchObject({ notice: "已取消", error: null, busy: false });
  });

  it("a stop of an earlier flow does not reach the next one", async () => {
    mock.autoAnswers.set("cancel_job", () => null);
    await job.runJob(async () => {
      await job.cancel();
    });
    await job.runJob((run) => run.step(async () => {}));
    expect(job.store.get().notice).toBeNull();
  });

  it.each([
    ["pause", false, "pause_job", true],
    ["resume", true, "resume_job", false],
  ])("%s toggles the paused flag after the answer", async (_, paused, cmd, after) => {
    mock.autoAnswers.delete(cmd);
    job.store.set({ jobPaused: paused });
    const done = job.togglePause();
    expect(job.store.get().jobPaused).toBe(paused);
    mock.resolve(cmd, null);
    await done;
    expect(job.store.get().jobPaused).toBe(after);
  });

  it("a failed pause keeps the flag and shows the banner", async () => {
    const done = job.togglePause();
    mock.reject("pause_job", "没有正在进行的任务");
    await done;
    expect(job.store.get()).toMatchObject({ jobPaused: false, error: "没有正在进行的任务" });
  });

  // A pause pressed just as a flow ends: the end clears the mark and sends
  // resume_job, and the answer to the pause arrives only after that.
  it.each<[string, (name: string) => void, boolean]>([
    ["answered", (name) => mock.resolve(name, null), false],
    ["refused", (name) => mock.reject(name, "没有正在进行的任务"), false],
    ["answered while the next flow is paused", (name) => mock.resolve(name, null), true],
  ])(
    "a pause or stop %s after its flow has ended changes nothing",
    async (_, answer, pausedNext) => {
      for (const command of ["pause_job", "cancel_job"]) {
        job = createJobControl();
        const ended = job.runJob(async (run) => {
          await run.step(() => mock.host.invoke("export_video"));
        });
        const pressed = command === "pause_job" ? job.togglePause() : job.cancel();
        mock.resolve("export_video", {});
        await ended;
        expect(job.store.get()).toMatchObject({ busy: false, jobPaused: false });

        let finish!: () => void;
        const next = job.runJob((run) =>
          run.step(() => new Promise<void>((resolve) => (finish = resolve))),
        );
        if (pausedNext) {
          mock.autoAnswers.set("pause_job", () => null);
          await job.togglePause();
          mock.autoAnswers.delete("pause_job");
        }
        answer(command);
        await pressed;
        expect(job.store.get(), command).toMatchObject({
          busy: true,
          jobPaused: pausedNext,
          error: null,
        });
        finish();
        await next;
        mock.calls.length = 0;
      }
    },
  );

  it("a stop always clears the paused flag, also when it fails", async () => {
    job.store.set({ jobPaused: true });
    const done = job.cancel();
    mock.reject("cancel_job", "x");
    await done;
    expect(job.store.get()).toMatchObject({ jobPaused: false, error: "x" });
  });
});

describe("runAction and progress", () => {
  it("puts a failure in the banner and sends nothing more", async () => {
    await job.runAction(async () => {
      throw new Error("对话框打不开");
    });
    expect(job.store.get()).toMatchObject({ error: "对话框打不开", busy: false });
    expect(mock.commandNames()).toEqual([]);
  });

  it.each<[string, ErrorSource | undefined, boolean | void, string | null]>([
    ["the same action's success takes its error away", "pickLogo", undefined, null],
    ["the same action backed out of keeps it", "pickLogo", false, "无法解析 SVG：bad"],
    ["another action's success keeps it", "pickOutputDir", undefined, "无法解析 SVG：bad"],
    ["an action without a source keeps it", undefined, undefined, "无法解析 SVG：bad"],
  ])("%s", async (_, source, result, left) => {
    await job.runAction(async () => {
      throw "无法解析 SVG：bad";
    }, "pickLogo");
    expect(job.store.get()).toMatchObject({ error: "无法解析 SVG：bad", errorSource: "pickLogo" });
    await job.runAction(async () => result, source);
    expect(job.store.get().error).toBe(left);
  });

  it("a banner from elsewhere outlives a settings action's success, and closing clears both", async () => {
    await job.runJob(async () => {
      throw "下载失败";
    });
    expect(job.store.get().errorSource).toBeNull();
    await job.runAction(async () => {}, "pickLogo");
    expect(job.store.get().error).toBe("下载失败");

    await job.runJob(
      async () => {
        throw "下载 yt-dlp 失败：HTTP 404 Not Found";
      },
      { source: "install" },
    );
    expect(job.store.get().errorSource).toBe("install");
    job.clearError();
    expect(job.store.get()).toMatchObject({ error: null, errorSource: null });
  });

  it("takes every progress event and logs its message by the log rules", () => {
    job.applyProgress({ phase: "info", percent: null, message: "正在读取视频信息…" });
    job.applyProgress({ phase: "info", percent: 5, message: "正在读取视频信息…" });
    job.applyProgress({ phase: "download", percent: 50, message: "正在下载视频… 50%" });
    expect(job.store.get().progress).toEqual({
      phase: "download",
      percent: 50,
      message: "正在下载视频… 50%",
    });
    expect(job.store.get().log).toEqual(["正在读取视频信息…"]);
  });
});

/**
 * The batch's page with a stand-in host: what it sends when the user adds
 * videos and starts the batch, how the queue follows `batch-changed`, the
 * review stop, the end's notification, the status bar's controls, a close
 * while the batch runs, and the refusal of a job elsewhere.
 */
import { act, screen, within } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { StatusBar } from "@/app/StatusBar";
import { TooltipProvider } from "@/components/ui/tooltip";
import { BATCH_BUSY_TEXT, INITIAL_BATCH_STATE, type BatchItem, type BatchState } from "@/lib/batch";
import { SETTINGS_KEY } from "@/lib/settings";
import { BatchPage } from "@/pages/batch";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

let host: MockHost;
let queue: BatchState;
const user = () => userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });

function item(id: number, change: Partial<BatchItem> = {}): BatchItem {
  return {
    id,
    source: `/v/lesson ${id}.mp4`,
    kind: "file",
    title: `lesson ${id}`,
    status: "waiting",
    step: "subtitles",
    percent: 0,
    outputs: {
      video: null,
      subtitle: null,
      bilingual: null,
      dub: null,
      download: null,
      original: null,
    },
    error: null,
    steps: ["subtitles", "translate", "export"],
    done: [],
    video: `/v/lesson ${id}.mp4`,
    ...change,
  };
}

beforeEach(() => {
  window.localStorage.clear();
  window.localStorage.setItem(
    SETTINGS_KEY,
    JSON.stringify({ outputDir: "/out", captionLanguage: "en" }),
  );
  host = installMockHost();
  queue = { ...INITIAL_BATCH_STATE, items: [] };
  host.autoAnswers.set("batch_state", () => queue);
  host.autoAnswers.set("resume_job", () => null);
  for (const done of [
    "batch_start",
    "batch_pause",
    "batch_continue",
    "cancel_job",
    "batch_retry",
    "batch_remove",
  ]) {
    host.autoAnswers.set(done, () => null);
  }
});
afterEach(() => host.uninstall());

async function openBatchPage(): Promise<StudioHarness> {
  const h = renderStudio(
    window.localStorage,
    <TooltipProvider>
      <BatchPage />
      <StatusBar />
    </TooltipProvider>,
  );
  await settle();
  act(() => h.studio.setPage("batch"));
  await act(async () => h.studio.batch.refresh());
  return h;
}

const changed = (state: BatchState, changedItem?: BatchItem) =>
  act(() => host.emit("batch-changed", { ...state, items: undefined, item: changedItem }));

describe("the batch's page", () => {
  it("adds the lines with the studio's settings and shows what was refused and why", async () => {
    const h = await openBatchPage();
    await user().type(
      screen.getByLabelText("链接"),
      "https://www.youtube.com/playlist?list=PL1{enter}hello",
    );
    host.autoAnswers.set("batch_add", () => {
      queue = { ...queue, items: [item(1, { kind: "link", title: "第一课" })] };
      return { added: [1], refused: [{ source: "hello", reason: "不是视频链接，也不是视频文件" }] };
    });
    await user().click(screen.getByRole("button", { name: /^添加$/ }));
    await settle();
    const sent = host.callsOf("batch_add")[0].args!;
    expect(sent.sources).toEqual(["https://www.youtube.com/playlist?list=PL1", "hello"]);
    expect(sent.settings).toMatchObject({
      outputDir: "/out",
      captionLanguage: "en",
      subtitles: "captions-or-speech",
      translate: true,
      export: true,
    });
    expect(screen.getByText(/不是视频链接，也不是视频文件/)).toBeTruthy();
    expect(screen.getByText("第一课")).toBeTruthy();
    expect(h.studio.batch.store.get().lines).toBe("");
  });

  it("adds several picked files and a folder", async () => {
    await openBatchPage();
    host.autoAnswers.set("batch_add", () => ({ added: [], refused: [] }));
    host.dialogAnswers.push(["/v/a.mp4", "/v/b.mkv"], "/v/course");
    await user().click(screen.getByRole("button", { name: "添加本地视频…" }));
    await settle();
    await user().click(screen.getByRole("button", { name: "添加文件夹…" }));
    await settle();
    expect(host.dialogCalls[0]).toMatchObject({ multiple: true, directory: false });
    expect(host.dialogCalls[1]).toMatchObject({ directory: true });
    expect(host.callsOf("batch_add").map((c) => c.args?.sources)).toEqual([
      ["/v/a.mp4", "/v/b.mkv"],
      ["/v/course"],
    ]);
  });

  it("asks once what becomes of files that stand there, then starts", async () => {
    queue = { ...queue, items: [item(1), item(2)] };
    await openBatchPage();
    await user().click(screen.getByRole("button", { name: "开始" }));
    const question = await screen.findByRole("alertdialog");
    await user().click(within(question).getByRole("button", { name: "覆盖" }));
    await user().click(within(question).getByRole("button", { name: "开始" }));
    await settle();
    expect(host.callsOf("batch_start")[0].args).toMatchObject({ existing: "replace" });
  });

  it("follows each video's step and the end, and tells the desktop how it ended", async () => {
    queue = { ...queue, running: true, items: [item(1), item(2)] };
    await openBatchPage();
    changed(
      queue,
      item(1, { status: "running", step: "translate", percent: 50, done: ["subtitles"] }),
    );
    expect(screen.getByText("翻译整理 · 50%")).toBeTruthy();
    // The status bar shows the batch and its controls are the batch's.
    act(() => host.emit("job-progress", { phase: "tidy", percent: 40, message: "正在翻译整理" }));
    expect(screen.getByTestId("status-text").textContent).toBe("批量处理 1/2 · 正在翻译整理");
    const statusBar = document.querySelector("footer")!;
    await user().click(within(statusBar).getByRole("button", { name: "暂停" }));
    expect(host.callsOf("batch_pause")).toHaveLength(1);
    expect(host.callsOf("pause_job")).toHaveLength(0);

    const done = item(1, {
      status: "done",
      step: null,
      percent: 100,
      outputs: {
        ...item(1).outputs,
        video: "/out/lesson 1_subtitled.mp4",
        subtitle: "/out/lesson 1.zh.srt",
      },
    });
    const failed = item(2, { status: "failed", step: "translate", error: "AI 服务没有回应" });
    queue = { ...queue, running: false, finished: true, items: [done, failed] };
    changed({ ...queue, running: true, finished: false }, done);
    changed(queue, failed);
    expect(document.querySelector('[data-slot="batch-summary"]')?.textContent).toBe(
      "批量处理完成：完成 1 个，失败 1 个",
    );
    // The status bar no longer shows the last step as if it ran on.
    expect(screen.getByTestId("status-text").textContent).toBe(
      "批量处理完成：完成 1 个，失败 1 个",
    );
    expect(screen.getByText("AI 服务没有回应")).toBeTruthy();
    expect(host.callsOf("flow_ended").at(-1)?.args).toEqual({
      title: "批量处理完成",
      body: "完成 1 个，失败 1 个",
      revealPath: "/out/lesson 1_subtitled.mp4",
    });
    await user().click(screen.getByRole("button", { name: "重试" }));
    expect(host.callsOf("batch_retry")[0].args).toEqual({ id: 2 });
  });

  it("opens a video under review in the studio and goes on with the subtitle as saved", async () => {
    const review = item(3, {
      status: "review",
      step: "export",
      done: ["subtitles", "translate"],
      outputs: { ...item(3).outputs, subtitle: "/out/lesson 3.zh.srt" },
    });
    queue = { ...queue, items: [review] };
    const h = await openBatchPage();
    await user().click(screen.getByRole("button", { name: "打开校对" }));
    await settle();
    host.resolve("probe_media", {
      path: "/v/lesson 3.mp4",
      duration: 2,
      width: 64,
      height: 48,
      bytes: 9,
    });
    await settle();
    expect(host.pendingCall("preview_subtitle").args).toMatchObject({
      path: "/out/lesson 3.zh.srt",
    });
    host.resolve("preview_subtitle", { cueCount: 0, cues: [] });
    await settle();
    expect(h.current.page).toBe("studio");
    act(() => h.studio.setPage("batch"));
    await user().click(screen.getByRole("button", { name: "继续" }));
    await settle();
    expect(host.callsOf("batch_continue")[0].args).toEqual({ id: 3 });
  });

  it("keeps the application running behind a closed window while the batch runs", async () => {
    queue = { ...queue, running: true, items: [item(1, { status: "running" })] };
    await openBatchPage();
    expect(await host.requestClose()).toEqual({
      keepRunning: expect.objectContaining({ title: "批量处理仍在进行" }),
    });
    changed({ ...queue, paused: true });
    expect(await host.requestClose()).toBeUndefined();
  });

  it("offers to pause the batch when a job elsewhere was refused for it", async () => {
    const h = await openBatchPage();
    act(() => h.studio.reportError(BATCH_BUSY_TEXT, undefined, "batch"));
    await user().click(screen.getByRole("button", { name: "暂停批量处理" }));
    await settle();
    expect(host.callsOf("batch_pause")).toHaveLength(1);
    expect(h.current.error).toBeNull();
    expect(h.current.notice).toMatch(/^批量处理已暂停/);
  });
});

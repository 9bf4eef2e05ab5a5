import { act, render, screen } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { StatusBar } from "@/app/StatusBar";
import { ASKING_TEXT } from "@/app/statusRules";
import { TooltipProvider } from "@/components/ui/tooltip";
import { StudioProvider, useStudio } from "@/state/StudioProvider";
import type { Studio } from "@/state/studio";

import { installMockHost, type MockHost } from "./mockHost";
import { settle } from "./studio";

let host: MockHost;
beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
  host.autoAnswers.set("resume_job", () => null);
});
afterEach(() => host.uninstall());

function renderStatusBar(): { studio: Studio } {
  const ref = { studio: null as unknown as Studio };
  function Probe() {
    ref.studio = useStudio();
    return null;
  }
  render(
    <StudioProvider>
      <TooltipProvider>
        <Probe />
        <StatusBar />
      </TooltipProvider>
    </StudioProvider>,
  );
  return ref;
}

/** Starts a flow whose one command stays pending until the test ends it, or fails it with a text. */
function startJob(studio: Studio): { finish(failure?: string): Promise<void> } {
  let end!: (failure?: string) => void;
  const done = new Promise<void>(
    (resolve, reject) => (end = (failure) => (failure === undefined ? resolve() : reject(failure))),
  );
  let running!: Promise<void>;
  act(() => {
    running = studio.runJob(async (run) => {
      await run.step(() => done);
    });
  });
  return {
    async finish(failure) {
      end(failure);
      await act(async () => running);
    },
  };
}

const text = () => screen.getByTestId("status-text").textContent;
const bar = () => screen.queryByRole("progressbar");
const fill = () => bar()!.firstElementChild as HTMLElement;

describe("the status bar", { timeout: 30_000 }, () => {
  it("shows the job's progress, with a pulsing bar while no percent is known", async () => {
    const { studio } = renderStatusBar();
    expect(text()).toBe("就绪");
    expect(bar()).toBeNull();

    const job = startJob(studio);
    expect(text()).toBe("处理中…");
    expect(fill()).toHaveClass("animate-pulse");
    expect(screen.getByRole("button", { name: "暂停" })).toBeInTheDocument();

    act(() =>
      host.emit("job-progress", { phase: "download", percent: 42.6, message: "正在下载 42.6%" }),
    );
    expect(text()).toBe("正在下载 42.6%");
    expect(fill()).not.toHaveClass("animate-pulse");
    expect(fill().style.width).toBe("42.6%");
    expect(screen.getByText("43%")).toBeInTheDocument();

    act(() => host.emit("job-progress", { phase: "export", percent: 130, message: "导出完成" }));
    expect(fill().style.width).toBe("100%");

    await job.finish();
    // The last message stays on the bar after the job.
    expect(text()).toBe("导出完成");
    expect(bar()).toBeNull();
    expect(screen.queryByRole("button", { name: "暂停" })).not.toBeInTheDocument();
  });

  it("shows a question that waits on the user as a question, not as work in progress", async () => {
    const { studio } = renderStatusBar();
    host.files.set("/v/clip_subtitled.mp4", "the user's file");
    let running!: Promise<void>;
    act(() => {
      running = studio.runJob(async (run) => {
        await studio.outputs.confirm(run, "/v/clip_subtitled.mp4");
      });
    });
    act(() => host.emit("job-progress", { phase: "export", percent: 40, message: "正在导出 40%" }));
    await settle();
    expect(text()).toBe(ASKING_TEXT);
    expect(bar()).toBeNull();
    expect(screen.queryByRole("button", { name: "暂停" })).not.toBeInTheDocument();

    act(() => studio.answerOutputQuestion("cancel"));
    await act(async () => running);
    expect(text()).toBe("已取消");
  });

  it("pauses, resumes and stops the job", async () => {
    const user = userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });
    const { studio } = renderStatusBar();
    const job = startJob(studio);
    host.autoAnswers.delete("resume_job");

    await user.click(screen.getByRole("button", { name: "暂停" }));
    expect(host.commandNames()).toContain("pause_job");
    host.resolve("pause_job", null);
    await settle();
    expect(text()).toBe("已暂停 · 处理中…");
    await user.click(screen.getByRole("button", { name: "继续" }));
    host.resolve("resume_job", null);
    await settle();
    expect(screen.getByRole("button", { name: "暂停" })).toBeInTheDocument();

    // A failed pause keeps the state and reaches the banner.
    await user.click(screen.getByRole("button", { name: "暂停" }));
    host.reject("pause_job", "没有正在进行的任务");
    await settle();
    expect(screen.getByRole("button", { name: "暂停" })).toBeInTheDocument();
    expect(studio.job.get().error).toBe("没有正在进行的任务");

    await user.click(screen.getByRole("button", { name: "停止" }));
    expect(host.pending("cancel_job")).toHaveLength(1);
    host.resolve("cancel_job", null);
    host.autoAnswers.set("resume_job", () => null);
    // The running command then fails as cancelled.
    await job.finish("已取消");
    expect(text()).toBe("已取消");
  });

  it("shows the next job running when a pause pressed as the last one ended is answered late", async () => {
    const user = userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });
    const { studio } = renderStatusBar();
    const first = startJob(studio);
    await user.click(screen.getByRole("button", { name: "暂停" }));
    await first.finish();
    const next = startJob(studio);
    host.resolve("pause_job", null);
    await settle();
    expect(text()).toBe("处理中…");
    expect(screen.getByRole("button", { name: "暂停" })).toBeInTheDocument();
    await next.finish();
  });
});

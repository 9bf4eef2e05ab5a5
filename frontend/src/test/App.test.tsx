import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import App from "@/App";
import { RESOURCE_POLL_MS } from "@/app/SystemResourcePanel";
import type { SystemStats } from "@/lib/types";

import { drawFramesByHand } from "./frames";
import { installMockHost, type MockHost } from "./mockHost";
import { settle } from "./studio";

/** Opens a title-bar menu from the keyboard, as a user without a mouse does. */
async function openMenu(user: ReturnType<typeof userEvent.setup>, name: string) {
  act(() => screen.getByRole("menuitem", { name }).focus());
  await user.keyboard("{Enter}");
}

const STATS: SystemStats = {
  cpuPercent: 42.6,
  cpuName: "AMD Ryzen 7 5800X 8-Core Processor",
  cpuCores: 8,
  cpuThreads: 16,
  cpuGhz: 3.8,
  memoryUsed: 16_320_875_520,
  memoryTotal: 34_252_779_520,
  gpuName: null,
  gpuPercent: null,
  gpuMemoryUsed: null,
  gpuMemoryTotal: null,
};

beforeEach(() => {
  window.localStorage.clear();
});

describe("the shell outside the desktop window", { timeout: 30_000 }, () => {
  it("shows title bar, menus, sidebar and status bar, without window buttons or resize edges", () => {
    const { container } = render(<App />);
    expect(container.querySelector(".app-shell")).toBeInTheDocument();
    expect(screen.getByRole("banner")).toHaveTextContent("视频字幕");
    for (const menu of ["文件", "视图", "窗口"]) {
      expect(screen.getByRole("menuitem", { name: menu })).toBeInTheDocument();
    }
    expect(screen.getByRole("button", { name: "视频配音" })).toHaveAttribute(
      "aria-current",
      "page",
    );
    expect(screen.getByTestId("status-text")).toHaveTextContent("就绪");
    expect(screen.queryByRole("button", { name: "最小化" })).not.toBeInTheDocument();
    expect(document.querySelector("[data-window-resize-edge]")).toBeNull();
    // No figures without the desktop window.
    expect(screen.queryByTestId("system-resources")).not.toBeInTheDocument();
  });
});

describe("the shell inside the desktop window", { timeout: 30_000 }, () => {
  let host: MockHost;
  beforeEach(() => {
    host = installMockHost();
  });
  afterEach(() => {
    host.uninstall();
    vi.useRealTimers();
  });

  it("drives the real window's buttons and follows its maximised state", async () => {
    let maximized = false;
    let onResized: (() => void) | null = null;
    host.window.isMaximized.mockImplementation(async () => maximized);
    host.window.onResized.mockImplementation((handler: () => void) => {
      onResized = handler;
      return () => {
        onResized = null;
      };
    });
    const user = userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });
    const view = render(<App />);
    await settle();

    const edges = [...document.querySelectorAll("[data-window-resize-edge]")].map((e) =>
      e.getAttribute("data-window-resize-edge"),
    );
    expect(edges.sort()).toEqual([
      "East",
      "North",
      "NorthEast",
      "NorthWest",
      "South",
      "SouthEast",
      "SouthWest",
      "West",
    ]);
    fireEvent.mouseDown(document.querySelector('[data-window-resize-edge="SouthEast"]')!, {
      button: 0,
    });
    fireEvent.mouseDown(document.querySelector('[data-window-resize-edge="West"]')!, { button: 2 });
    expect(host.window.startResizeDragging.mock.calls).toEqual([["SouthEast"]]);

    await user.click(screen.getByRole("button", { name: "最大化" }));
    expect(host.window.toggleMaximize).toHaveBeenCalledTimes(1);
    expect(host.window.startDragging).not.toHaveBeenCalled();

    maximized = true;
    act(() => onResized!());
    await settle();
    expect(screen.getByRole("button", { name: "向下还原" })).toBeInTheDocument();
    expect(document.querySelector("[data-window-resize-edge]")).toBeNull();

    await user.click(screen.getByRole("button", { name: "最小化" }));
    await user.click(screen.getByRole("button", { name: "关闭" }));
    expect(host.window.minimize).toHaveBeenCalledTimes(1);
    expect(host.window.close).toHaveBeenCalledTimes(1);

    view.unmount();
    expect(onResized).toBeNull();
  });

  it("moves the window from the title area and maximises it on a double click", async () => {
    render(<App />);
    await settle();
    const title = within(screen.getByRole("banner")).getAllByText("视频字幕")[0];
    fireEvent.mouseDown(title, { button: 0, detail: 1 });
    fireEvent.mouseDown(title, { button: 0, detail: 2 });
    fireEvent.mouseDown(title, { button: 1, detail: 1 });
    expect(host.window.startDragging).toHaveBeenCalledTimes(1);
    expect(host.window.toggleMaximize).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "文件" }), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "切换为浅色" }), {
      button: 0,
      detail: 2,
    });
    expect(host.window.startDragging).toHaveBeenCalledTimes(1);
    expect(host.window.toggleMaximize).toHaveBeenCalledTimes(1);
  });

  it("keeps the browser's context menu for text fields only", async () => {
    render(
      <>
        <App />
        <input aria-label="field" />
      </>,
    );
    await settle();
    const onLabel = fireEvent.contextMenu(screen.getByTestId("status-text"));
    const onField = fireEvent.contextMenu(screen.getByLabelText("field"));
    expect(onLabel).toBe(false);
    expect(onField).toBe(true);
  });

  it("enables the 文件 menu's items by their rules and starts their flows", async () => {
    const user = userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });
    render(<App />);
    await settle();
    const item = (name: string) => screen.getByRole("menuitem", { name: new RegExp(`^${name}`) });

    await openMenu(user, "文件");
    for (const name of ["选择本地视频", "选择字幕", "选择 Logo"]) {
      expect(item(name)).not.toHaveAttribute("data-disabled");
    }
    // No output folder and no video yet.
    expect(item("打开输出目录")).toHaveAttribute("data-disabled");
    expect(item("显示当前视频")).toHaveAttribute("data-disabled");
    expect(item("退出")).toHaveTextContent("Alt+F4");
    await user.click(item("选择本地视频"));
    expect(host.dialogCalls.map((d) => d.title)).toEqual(["选择本地视频"]);

    // The start-up answer fills the output folder, which can then be shown.
    host.resolve("tool_status", {
      ytdlpPath: null,
      ytdlpVersion: null,
      ffmpegPath: null,
      ffmpegVersion: null,
      ffprobePath: null,
      outputDir: "/home/u/Videos/Korvinta",
      ready: false,
      systemProxy: null,
      systemProxyEnabled: false,
    });
    await settle();
    await openMenu(user, "文件");
    await user.click(item("打开输出目录"));
    expect(host.callsOf("reveal_path").map((c) => c.args)).toEqual([
      { path: "/home/u/Videos/Korvinta" },
    ]);

    await openMenu(user, "文件");
    await user.click(item("退出"));
    expect(host.window.close).toHaveBeenCalledTimes(1);
  });

  it("takes cue changes back and makes them again from the keys and the 编辑 menu, and opens files from the keys", async () => {
    const user = userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });
    render(<App />);
    await settle();
    const key = (target: Element, init: KeyboardEventInit) =>
      act(() => {
        fireEvent.keyDown(target, init);
      });
    const cueText = (n: number) =>
      screen.getByRole<HTMLTextAreaElement>("textbox", { name: `第 ${n} 条字幕` });
    const texts = () =>
      [...document.querySelectorAll("[data-cue-index]")].map((row) =>
        (row.querySelector("textarea")?.value ??
          row.querySelector('[data-slot="cue-text"]')!.textContent)!.replace(/\u200b$/u, ""),
      );

    // Ctrl+Shift+O picks a subtitle, Ctrl+O a video: their dialogs open.
    host.dialogAnswers.push("/s/a.srt");
    key(document.body, { key: "O", ctrlKey: true, shiftKey: true });
    await settle();
    host.resolve("preview_subtitle", {
      cueCount: 3,
      cues: ["一", "二", "三"].map((text, i) => ({ text, start: i, end: i + 1, time: `T${i}` })),
    });
    await settle();
    key(document.body, { key: "o", ctrlKey: true });
    await settle();
    expect(host.dialogCalls.map((d) => d.title)).toEqual(["选择字幕", "选择本地视频"]);

    await openMenu(user, "编辑");
    const item = (name: string) => screen.getByRole("menuitem", { name: new RegExp(`^${name}`) });
    expect(item("撤销")).toHaveAttribute("data-disabled");
    expect(item("撤销")).toHaveTextContent("Ctrl+Z");
    expect(item("重做")).toHaveTextContent("Ctrl+Shift+Z");
    await user.keyboard("{Escape}");

    // Typing, then a delete, each taken back from the page and from the cue's box.
    // (Focused rather than clicked: without layout the panels' separator takes every press.)
    act(() => cueText(2).focus());
    await user.keyboard("二");
    act(() => cueText(3).focus());
    fireEvent.click(screen.getByRole("button", { name: "删除这条" }));
    expect(texts()).toEqual(["一", "二二"]);
    key(document.body, { key: "z", ctrlKey: true });
    expect(texts()).toEqual(["一", "二二", "三"]);
    // The cue brought back has the keys, the caret at the end of its text.
    expect(document.activeElement).toBe(cueText(3));
    key(cueText(3), { key: "z", ctrlKey: true });
    expect(texts()).toEqual(["一", "二", "三"]);
    expect(document.activeElement).toBe(cueText(2));
    expect(cueText(2)).toHaveProperty("selectionStart", 1);
    // A key the input method composes, or one in another text field, is not the editor's.
    key(document.body, { key: "z", ctrlKey: true, shiftKey: true, isComposing: true });
    key(screen.getByRole("searchbox"), { key: "y", ctrlKey: true });
    expect(texts()).toEqual(["一", "二", "三"]);
    key(document.body, { key: "y", ctrlKey: true });
    expect(texts()).toEqual(["一", "二二", "三"]);

    // The menu's items do the same.
    await openMenu(user, "编辑");
    await user.click(item("重做"));
    expect(texts()).toEqual(["一", "二二"]);
    await openMenu(user, "编辑");
    expect(item("重做")).toHaveAttribute("data-disabled");
    await user.click(item("撤销"));
    expect(texts()).toEqual(["一", "二二", "三"]);
    expect(document.activeElement).toBe(cueText(3));

    // F10 opens the first menu, and again closes it.
    key(document.body, { key: "F10" });
    expect(screen.getByRole("menu")).toHaveTextContent("选择本地视频…Ctrl+O");
    key(document.body, { key: "F10" });
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("switches pages from the sidebar and the 视图 menu", async () => {
    const user = userEvent.setup({ pointerEventsCheck: PointerEventsCheckLevel.Never });
    render(<App />);
    await settle();
    const nav = screen.getByRole("navigation");
    await user.click(within(nav).getByRole("button", { name: "组件" }));
    expect(within(nav).getByRole("button", { name: "组件" })).toHaveAttribute(
      "aria-current",
      "page",
    );
    for (const name of ["视频配音", "视频提取字幕", "文本转语音"]) {
      expect(within(nav).getByRole("button", { name })).not.toHaveAttribute("aria-current");
    }
    // The cue-list switch belongs to the studio page.
    expect(screen.queryByRole("button", { name: /字幕列表/ })).not.toBeInTheDocument();

    await openMenu(user, "视图");
    expect(screen.queryByRole("menuitem", { name: /字幕列表/ })).not.toBeInTheDocument();
    await user.click(screen.getByRole("menuitem", { name: "文本转语音" }));
    expect(within(nav).getByRole("button", { name: "文本转语音" })).toHaveAttribute(
      "aria-current",
      "page",
    );

    // The settings group folds away from its header only.
    await user.click(within(nav).getByRole("button", { name: "设置" }));
    expect(within(nav).queryByRole("button", { name: "通用" })).not.toBeInTheDocument();
    expect(within(nav).getByRole("button", { name: "文本转语音" })).toHaveAttribute(
      "aria-current",
      "page",
    );
  });

  it("asks for the system figures once the window's next frame is on screen", async () => {
    const frames = await drawFramesByHand();
    try {
      render(<App />);
      await settle();
      expect(host.callsOf("system_resources")).toHaveLength(0);
      frames.draw();
      expect(host.callsOf("system_resources")).toHaveLength(0);
      frames.draw();
      expect(host.callsOf("system_resources")).toHaveLength(1);
    } finally {
      frames.restore();
    }
  });

  it("polls the system figures every 2 s and keeps the last ones when a call fails", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const view = render(<App />);
    await settle();
    expect(host.callsOf("system_resources")).toHaveLength(1);
    expect(screen.queryByTestId("system-resources")).not.toBeInTheDocument();

    host.resolve("system_resources", STATS);
    await settle();
    const panel = screen.getByTestId("system-resources");
    expect(panel).toHaveTextContent("43%");
    expect(panel).toHaveTextContent("8C/16T 3.8 GHz");
    expect(panel).toHaveTextContent("15.2 / 31.9 GB");
    expect(panel).not.toHaveTextContent("GPU");

    act(() => vi.advanceTimersByTime(RESOURCE_POLL_MS));
    expect(host.callsOf("system_resources")).toHaveLength(2);
    host.reject("system_resources", "无法读取");
    await settle();
    expect(panel).toHaveTextContent("43%");

    // A slow call does not hold back the next one.
    act(() => vi.advanceTimersByTime(RESOURCE_POLL_MS * 2));
    expect(host.pending("system_resources")).toHaveLength(2);
    host.resolve("system_resources", {
      ...STATS,
      cpuPercent: 7,
      gpuName: "NVIDIA GeForce RTX 4070",
      gpuPercent: null,
      gpuMemoryUsed: 1_073_741_824,
      gpuMemoryTotal: 12_884_901_888,
    });
    await settle();
    expect(panel).toHaveTextContent("7%");
    expect(panel).toHaveTextContent("NVIDIA GeForce RTX 4070");
    expect(panel).toHaveTextContent("1.0 / 12.0 GB");

    view.unmount();
    act(() => vi.advanceTimersByTime(RESOURCE_POLL_MS * 3));
    expect(host.callsOf("system_resources")).toHaveLength(4);
  });
});

import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PageFrame } from "@/components/page";
import { uncoverScroll } from "@/components/page/keptPlace";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle, type StudioHarness } from "./studio";

let host: MockHost;
beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
});
afterEach(() => {
  host.uninstall();
  vi.restoreAllMocks();
});

describe("bringing the used control out from under the messages", () => {
  const cover = { top: 8, bottom: 54 };
  it.each([
    [{ top: 30, bottom: 62 }, -32], // under the messages: just below them, 8 px clear
    [{ top: 60, bottom: 92 }, -2], // 2 px short of the room kept
    [{ top: 62, bottom: 94 }, 0], // clear of them
    [{ top: -40, bottom: 0 }, 0], // scrolled out of view above: not looked for
    [{ top: -20, bottom: 20 }, -82], // half under them, half above the view
  ])("a control at %j scrolls by %s", (used, by) => {
    expect(uncoverScroll(used, cover)).toBe(by);
  });
});

/**
 * jsdom lays nothing out: the area's view starts at y = 40; the sections
 * stand 24 px into the content, below the messages and 16 px of room when
 * there are any; a message is 46 px high; the button "导出视频" stands 1000 px
 * into the sections, 36 px high.
 */
describe("the messages above a working page's sections", () => {
  const AREA_TOP = 40;
  const MESSAGE = 46;
  let resized: (() => void) | null;
  beforeEach(() => {
    resized = null;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    const area = () => document.querySelector<HTMLElement>('[data-slot="page-messages"]')!;
    const messagesHeight = () => {
      const count = area().childElementCount;
      return count === 0 ? 0 : count * MESSAGE + (count - 1) * 8;
    };
    const scroller = () => area().parentElement!.parentElement!;
    const sectionsTop = () =>
      AREA_TOP + 24 + (messagesHeight() ? messagesHeight() + 16 : 0) - scroller().scrollTop;
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (
      this: Element,
    ) {
      if (this === scroller()) return DOMRect.fromRect({ y: AREA_TOP, height: 500 });
      if (this === area()) {
        // Stuck 8 px below the area's top once scrolled past its place.
        const place = AREA_TOP + 24 - scroller().scrollTop;
        return DOMRect.fromRect({ y: Math.max(place, AREA_TOP + 8), height: messagesHeight() });
      }
      if (this === area().nextElementSibling) return DOMRect.fromRect({ y: sectionsTop() });
      if (this instanceof HTMLButtonElement && this.textContent === "导出视频") {
        return DOMRect.fromRect({ y: sectionsTop() + 1000, height: 36 });
      }
      return DOMRect.fromRect();
    });
  });

  async function open(): Promise<{ h: StudioHarness; scroller: HTMLElement }> {
    const h = renderStudio(
      window.localStorage,
      <PageFrame title="视频配音" page="studio">
        <section>
          <button type="button">导出视频</button>
        </section>
      </PageFrame>,
    );
    await settle();
    const scroller = document.querySelector('[data-slot="page-messages"]')!.parentElement!
      .parentElement!;
    act(() => resized?.());
    return { h, scroller };
  }

  /** The user scrolls the area to `top`. */
  const scrollTo = (scroller: HTMLElement, top: number) => {
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event("scroll"));
  };
  /** A change of the messages, and the size of their block seen before the frame is drawn. */
  const change = (h: StudioHarness, to: { notice?: string | null; error?: string | null }) => {
    act(() => h.studio.job.set({ ...to, errorPage: "studio", noticePage: "studio" }));
    act(() => resized?.());
  };

  it("shows the banner and then the notice above the sections", async () => {
    const { h } = await open();
    change(h, { notice: "导出完成", error: "无法打开文件夹" });
    const messages = document.querySelector('[data-slot="page-messages"]')!;
    expect([...messages.children].map((m) => m.textContent)).toEqual([
      "无法打开文件夹",
      "导出完成",
    ]);
    expect(screen.getByRole("status")).toHaveTextContent("导出完成");
    // Not while a job runs.
    act(() => h.studio.job.set({ busy: true }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("takes the messages' room above the sections while the page is not scrolled", async () => {
    const { h, scroller } = await open();
    change(h, { notice: "导出完成" });
    expect(scroller.scrollTop).toBe(0);
  });

  it("keeps the sections where the user sees them as a notice comes and goes", async () => {
    const { h, scroller } = await open();
    scrollTo(scroller, 700);
    const button = screen.getByRole("button", { name: "导出视频" });
    const shownAt = button.getBoundingClientRect().top;
    change(h, { notice: "导出完成" });
    expect(scroller.scrollTop).toBe(700 + MESSAGE + 16);
    expect(button.getBoundingClientRect().top).toBe(shownAt);
    // A banner beside it takes its room too, and the notice goes with the next job.
    change(h, { error: "无法打开文件夹" });
    expect(button.getBoundingClientRect().top).toBe(shownAt);
    change(h, { notice: null, error: null });
    expect(scroller.scrollTop).toBe(700);
    expect(button.getBoundingClientRect().top).toBe(shownAt);
  });

  it("lets the engine's own scroll back at the page's foot stand", async () => {
    const { h, scroller } = await open();
    scrollTo(scroller, 700);
    change(h, { notice: "导出完成" });
    const button = screen.getByRole("button", { name: "导出视频" });
    const shownAt = button.getBoundingClientRect().top;
    // The page shortened at its foot: the engine scrolls back by the notice's room first.
    act(() => h.studio.job.set({ notice: null }));
    scrollTo(scroller, 700);
    act(() => resized?.());
    expect(scroller.scrollTop).toBe(700);
    expect(button.getBoundingClientRect().top).toBe(shownAt);
  });

  it("shows the control the user used below the messages when they would cover it", async () => {
    const { h, scroller } = await open();
    // "导出视频" stands 10 px below the area's top edge when it is used.
    scrollTo(scroller, 24 + 1000 - 10);
    const button = screen.getByRole("button", { name: "导出视频" });
    act(() => button.click());
    change(h, { error: "导出失败" });
    // The banner covers the area's top from 8 to 54 px: the button comes 8 px below it.
    expect(button.getBoundingClientRect().top).toBe(AREA_TOP + 8 + MESSAGE + 8);
  });
});

describe("the messages of a working page", () => {
  async function open(page: "studio" | "speech") {
    const h = renderStudio(window.localStorage, <PageFrame title="页" page={page} readingNotice />);
    await settle();
    return h;
  }

  it("shows a flow's notice and failure on the page it was started on, and on no other", async () => {
    for (const [shown, expected] of [
      ["studio", ["导出失败", "已取消"]],
      ["speech", []],
    ] as const) {
      const h = await open(shown);
      act(() => h.studio.setPage("studio"));
      await act(() =>
        h.studio.runJob(async () => {
          throw "导出失败";
        }),
      );
      await act(() =>
        h.studio.runJob(async () => {
          h.studio.reportError("导出失败");
          throw "已取消";
        }),
      );
      // The user goes on to the other page: the messages stay with theirs.
      act(() => h.studio.setPage("speech"));
      const messages = document.querySelector('[data-slot="page-messages"]')!;
      expect([...messages.children].map((m) => m.textContent)).toEqual(expected);
      h.unmount();
    }
  });

  it("folds what a program said under 详细信息, apart from the failure's text", async () => {
    const h = await open("studio");
    const message = "磁盘空间不足，无法写入 /out。请清理出空间，或换一个保存位置。";
    const detail = "[mp4 @ 0x55] Error writing trailer of /out/film.mp4: No space left on device";
    await act(() =>
      h.studio.runJob(async () => {
        throw { message, detail };
      }),
    );
    const banner = screen.getByRole("alert");
    expect(banner.querySelector("p")?.textContent).toBe(message);
    const fold = banner.querySelector("details")!;
    expect(fold.open).toBe(false);
    expect(fold.querySelector("summary")?.textContent).toBe("详细信息");
    expect(fold.querySelector("pre")?.textContent).toBe(detail);
    expect(h.studio.job.get().log.join("\n")).not.toContain("Error writing trailer");

    // A failure without a program's lines has no fold.
    await act(() =>
      h.studio.runJob(async () => {
        throw "请先选择视频";
      }),
    );
    expect(screen.getByRole("alert").querySelector("details")).toBeNull();
  });

  it("offers to save a kept file elsewhere or show it, and leaves once it is saved", async () => {
    const h = await open("studio");
    const kept = { path: "/data/korvinta/kept/film.mp4", fileId: "kept-id", wanted: "/v/film.mp4" };
    await act(() =>
      h.studio.runJob(async () => {
        throw { message: "没有写入 /v 的权限。请换一个保存位置。", kept };
      }),
    );
    const banner = screen.getByRole("alert");
    expect(banner.textContent).toContain(
      "已完成的文件没有丢失，暂存在：/data/korvinta/kept/film.mp4",
    );

    act(() => screen.getByRole("button", { name: "在文件夹中显示" }).click());
    await settle();
    expect(host.pendingCall("reveal_path").args).toEqual({ path: kept.path });
    host.resolve("reveal_path", null);

    host.dialogAnswers.push("/media/stick");
    act(() => screen.getByRole("button", { name: "另存为…" }).click());
    await settle();
    expect(host.dialogCalls.at(-1)).toMatchObject({ directory: true });
    expect(host.pendingCall("replace_output").args).toEqual({
      path: kept.path,
      fileId: "kept-id",
      target: "/media/stick/film.mp4",
      overwriteId: null,
    });
    host.resolve("replace_output", { path: "/media/stick/film.mp4", fileId: "kept-id" });
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(h.studio.job.get().notice).toBe("已保存：film.mp4");
  });

  it("draws a cancellation as a neutral notice, a result as a success, one that fell short as a warning", async () => {
    const h = await open("studio");
    for (const [notice, noticeTone, tone] of [
      ["已取消", "success", "neutral"],
      ["导出完成", "success", "success"],
      [
        "字幕已翻译并整理为 9 条；有 1 段的 AI 回复无法读取，没有翻译，保留了原文",
        "warning",
        "warning",
      ],
    ] as const) {
      act(() => h.studio.job.set({ notice, noticeTone, noticePage: "studio" }));
      expect(document.querySelector("[data-tone]")?.getAttribute("data-tone")).toBe(tone);
    }
  });
});

/** What the output question says: a file in the way, a link and its file, a finished file kept elsewhere. */
import { act, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { OutputQuestionDialog } from "@/app/OutputQuestionDialog";
import type { OutputQuestion } from "@/state/job";

import { renderStudio } from "./studio";

describe("the output question", () => {
  function shown(outputQuestion: OutputQuestion) {
    const h = renderStudio(window.localStorage, <OutputQuestionDialog />);
    act(() => h.studio.job.set({ outputQuestion }));
    const dialog = document.querySelector('[data-slot="output-question"]');
    return {
      text: dialog?.textContent ?? "",
      buttons: screen.getAllByRole("button").map((b) => b.textContent),
    };
  }

  it("names the file a link points to as the one 覆盖 replaces", () => {
    const { text, buttons } = shown({
      path: "/v/a.mp4",
      alternative: "/v/a-2.mp4",
      linkTarget: "/other/film.mp4",
    });
    expect(text).toContain("它是一个链接，指向的文件是：");
    expect(text).toContain("/other/film.mp4");
    expect(text).toContain("覆盖会替换链接指向的这个文件；另存为会写成 a-2.mp4。");
    expect(buttons).toEqual(["取消", "另存为", "覆盖"]);
  });

  it("tells where a finished file its folder refused was kept, and offers another folder", () => {
    const { text, buttons } = shown({
      path: "/v/a.mp4",
      alternative: null,
      kept: { reason: "没有写入 /v 的权限。请换一个保存位置。", keptPath: "/data/kept/a.mp4" },
    });
    expect(text).toContain("无法保存到这个位置");
    expect(text).toContain("没有写入 /v 的权限。请换一个保存位置。");
    expect(text).toContain("已完成的文件没有丢失，暂存在：");
    expect(text).toContain("/data/kept/a.mp4");
    expect(buttons).toEqual(["取消", "另存为…"]);
  });
});

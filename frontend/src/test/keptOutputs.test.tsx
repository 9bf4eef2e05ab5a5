/** 文件 → 未保存的输出…: every kept output, to save elsewhere or delete, until the user acts. */
import { act, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { KeptOutputsDialog, NO_KEPT_OUTPUTS_TEXT } from "@/app/KeptOutputsDialog";
import type { KeptOutput } from "@/lib/types";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle } from "./studio";

let host: MockHost;
beforeEach(() => {
  window.localStorage.clear();
  host = installMockHost();
});
afterEach(() => host.uninstall());

const at = (text: string) => new Date(text).getTime() / 1000;
const film: KeptOutput = {
  path: "/data/korvinta/kept/film.mp4",
  name: "film.mp4",
  job: "导出视频",
  wanted: "/media/stick/film.mp4",
  reason: "/media/stick 所在的磁盘是只读的，无法写入。请换一个保存位置。",
  keptAt: at("2026-03-05T09:07:00"),
  bytes: 3 * 1_048_576,
  fileId: "film-id",
};
const talk: KeptOutput = {
  path: "/data/korvinta/kept/talk.zh.srt",
  name: "talk.zh.srt",
  job: "AI 整理字幕",
  wanted: "/v/talk.zh.srt",
  reason: "磁盘空间不足，无法写入 /v。请清理出空间，或换一个保存位置。",
  keptAt: at("2026-03-04T18:30:00"),
  bytes: 2048,
  fileId: "talk-id",
};

describe("the list of kept outputs", () => {
  async function openList(items: KeptOutput[]) {
    const h = renderStudio(window.localStorage, <KeptOutputsDialog open close={() => {}} />);
    await settle();
    host.resolve("kept_outputs", items);
    await settle();
    return h;
  }
  const rows = () => screen.queryAllByTestId("kept-output");

  it("shows each with what made it, when and how large, and where it was meant to go", async () => {
    await openList([film, talk]);
    expect(rows().map((row) => row.textContent)).toEqual([
      expect.stringContaining(
        "film.mp4导出视频 · 2026-03-05 09:07 · 3.0 MB原本要保存到：/media/stick/film.mp4",
      ),
      expect.stringContaining("talk.zh.srtAI 整理字幕 · 2026-03-04 18:30 · 2 KB"),
    ]);
  });

  it("deletes one and saves another elsewhere, each leaving the list", async () => {
    await openList([film, talk]);
    act(() => within(rows()[1]!).getByRole("button", { name: "删除" }).click());
    await settle();
    expect(host.pendingCall("delete_kept_output").args).toEqual({
      path: talk.path,
      fileId: "talk-id",
    });
    host.resolve("delete_kept_output", null);
    await settle();
    host.resolve("kept_outputs", [film]);
    await settle();
    expect(rows()).toHaveLength(1);

    host.dialogAnswers.push("/home/u/Videos");
    act(() => within(rows()[0]!).getByRole("button", { name: "另存为…" }).click());
    await settle();
    expect(host.pendingCall("replace_output").args).toEqual({
      path: film.path,
      fileId: "film-id",
      target: "/home/u/Videos/film.mp4",
      overwriteId: null,
    });
    host.resolve("replace_output", { path: "/home/u/Videos/film.mp4", fileId: "film-id" });
    await settle();
    host.resolve("kept_outputs", []);
    await settle();
    expect(screen.getByText(NO_KEPT_OUTPUTS_TEXT)).toBeInTheDocument();
  });

  it("leaves a kept output where it is when the user backs out of the folder or the question", async () => {
    const h = await openList([film]);
    host.files.set("/home/u/Videos/film.mp4", "the user's film");
    host.dialogAnswers.push("/home/u/Videos");
    act(() => within(rows()[0]!).getByRole("button", { name: "另存为…" }).click());
    await settle();
    expect(h.studio.job.get().outputQuestion?.path).toBe("/home/u/Videos/film.mp4");
    act(() => h.studio.answerOutputQuestion("cancel"));
    await settle();
    host.resolve("kept_outputs", [film]);
    await settle();
    expect(host.callsOf("replace_output")).toEqual([]);
    expect(host.callsOf("discard_output")).toEqual([]);
    expect(rows()).toHaveLength(1);
  });
});

import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { EncodingDialog } from "@/app/EncodingDialog";
import { PageFrame } from "@/components/page";
import { REOPEN_IN_ENCODING_TEXT } from "@/lib/encodings";
import { KEEP_ORIGINAL_TEXT, ORIGINAL_KEPT_TEXT, readingLossText } from "@/lib/readingLosses";
import { trackLabel } from "@/lib/tracks";
import type { SubtitleReadingLosses } from "@/lib/types";

import { installMockHost, type MockHost } from "./mockHost";
import { renderStudio, settle } from "./studio";

const none: SubtitleReadingLosses = {
  replaced: 0,
  skippedEntries: 0,
  skipped: [],
  droppedLines: 0,
};

describe("what the user is told of a reading that lost something", () => {
  it.each<[string, Partial<SubtitleReadingLosses>, boolean, string | null]>([
    ["nothing lost", {}, false, null],
    [
      "a zero-length entry",
      { skippedEntries: 1, skipped: [{ number: "2", line: 5 }] },
      false,
      `有 1 条字幕未能读出（第 2 条）。${KEEP_ORIGINAL_TEXT}`,
    ],
    [
      "seven entries, five named, one by its line",
      {
        skippedEntries: 7,
        skipped: [
          { number: "2", line: 5 },
          { number: null, line: 13 },
          { number: "5", line: 15 },
          { number: "6", line: 19 },
          { number: "7", line: 23 },
        ],
      },
      false,
      `有 7 条字幕未能读出（第 2 条、第 13 行起的一段、第 5 条、第 6 条、第 7 条 等）。${KEEP_ORIGINAL_TEXT}`,
    ],
    [
      "a stray byte",
      { replaced: 1 },
      false,
      `有 1 处文字无法按文件的编码读出，显示为“\uFFFD”。${KEEP_ORIGINAL_TEXT}`,
    ],
    [
      "lines outside entries and bytes, after the original was kept",
      { droppedLines: 2, replaced: 3 },
      true,
      "有 2 行不属于任何条目的文字未能读出。" +
        `有 3 处文字无法按文件的编码读出，显示为“\uFFFD”。${ORIGINAL_KEPT_TEXT}`,
    ],
  ])("%s", (_, losses, kept, text) => {
    expect(readingLossText({ ...none, ...losses }, kept)).toBe(text);
  });

  it.each([
    ["中文 · 中文", "中文"],
    ["英语 · ENG", "英语 · ENG"],
    ["英语 · English", "英语 · English"],
    ["字幕 2", "字幕 2"],
    ["zh-tw · ZH-TW", "zh-tw"],
  ])("the track %s is named %s", (name, label) => {
    expect(trackLabel(name)).toBe(label);
  });
});

describe("the notice on load", () => {
  let host: MockHost;
  beforeEach(() => {
    host = installMockHost();
  });
  afterEach(() => {
    host.uninstall();
    window.localStorage.clear();
  });

  it("shows on the pages of the subtitle until closed, and then the kept copy's place", async () => {
    const h = renderStudio(
      window.localStorage,
      <PageFrame title="页" page="studio" readingNotice />,
    );
    await settle();
    act(() =>
      h.studio.subtitle.set({
        readingLosses: { ...none, skippedEntries: 1, skipped: [{ number: "2", line: 5 }] },
      }),
    );
    const notice = () => document.querySelector('[data-slot="reading-notice"]');
    expect(notice()).toHaveTextContent("有 1 条字幕未能读出（第 2 条）");
    act(() => h.studio.subtitle.set({ keptOriginal: "/s/a.original.srt" }));
    expect(notice()).toHaveTextContent(ORIGINAL_KEPT_TEXT);
    fireEvent.click(screen.getByRole("button", { name: "关闭提示" }));
    expect(notice()).toBeNull();
    h.unmount();
  });

  it("names the encodings that read the file about as well", async () => {
    const h = renderStudio(
      window.localStorage,
      <PageFrame title="页" page="studio" readingNotice />,
    );
    await settle();
    const loading = h.studio.loadSubtitle("/s/film.srt");
    host.resolve("preview_subtitle", {
      cueCount: 1,
      cues: [{ time: "T", text: "Şi acum?", start: 1, end: 2 }],
      encoding: "windows-1250",
      encodingLabel: "中欧（Windows-1250）",
      closeEncodings: [{ encoding: "ISO-8859-16", label: "东南欧（ISO-8859-16）" }],
      reading: 1,
    });
    await act(() => loading);
    expect(document.querySelector('[data-slot="reading-notice"]')).toHaveTextContent(
      "字幕按 中欧（Windows-1250） 编码读取，也可能是 东南欧（ISO-8859-16）。以其他编码重新打开…",
    );
    h.unmount();
  });

  it("names a legacy encoding, and its link reads the file again in the encoding chosen", async () => {
    const h = renderStudio(
      window.localStorage,
      <>
        <PageFrame title="页" page="studio" readingNotice />
        <EncodingDialog />
      </>,
    );
    await settle();
    const loading = h.studio.loadSubtitle("/s/film.srt");
    host.resolve("preview_subtitle", {
      cueCount: 1,
      cues: [{ time: "T", text: "I don稚 know", start: 1, end: 2 }],
      encoding: "Shift_JIS",
      encodingLabel: "日文（Shift_JIS）",
      reading: 3,
    });
    await act(() => loading);
    const notice = () => document.querySelector('[data-slot="reading-notice"]');
    expect(notice()).toHaveTextContent("字幕按 日文（Shift_JIS） 编码读取。以其他编码重新打开…");
    // An encoding alone is no caution.
    expect(notice()!.querySelector("[data-tone]")).toHaveAttribute("data-tone", "neutral");

    fireEvent.click(screen.getByRole("button", { name: REOPEN_IN_ENCODING_TEXT }));
    await settle();
    const dialog = () => document.querySelector('[data-slot="encoding-choice"]');
    expect(dialog()).toHaveTextContent("正在读取…");
    // Nothing to reopen in before the choices are read.
    expect(screen.getByRole("button", { name: "重新打开" })).toBeDisabled();
    host.resolve("subtitle_encodings", [
      {
        encoding: "windows-1252",
        label: "西欧（Windows-1252）",
        likely: true,
        sample: "I don’t know",
      },
      { encoding: "Shift_JIS", label: "日文（Shift_JIS）", likely: false, sample: "I don稚 know" },
      { encoding: "UTF-8", label: "Unicode（UTF-8）", likely: false, sample: "" },
    ]);
    await settle();
    const options = screen.getAllByRole("radio");
    expect(options.map((o) => o.getAttribute("value"))).toEqual([
      "windows-1252",
      "Shift_JIS",
      "UTF-8",
    ]);
    // The encoding read now is chosen to begin with, and marked.
    expect(screen.getByRole("radio", { checked: true })).toHaveAttribute("value", "Shift_JIS");
    expect(dialog()).toHaveTextContent("日文（Shift_JIS）当前");
    expect(dialog()).toHaveTextContent("可能的编码西欧（Windows-1252）I don’t know");
    fireEvent.click(options[0]);
    // 当前 marks the encoding the file is read in, not the one picked.
    expect(screen.getByRole("radio", { checked: true })).toHaveAttribute("value", "windows-1252");
    const current = () =>
      [...dialog()!.querySelectorAll("label")]
        .filter((l) => l.textContent!.includes("当前"))
        .map((l) => l.getAttribute("data-encoding"));
    expect(current()).toEqual(["Shift_JIS"]);
    fireEvent.click(screen.getByRole("button", { name: "重新打开" }));
    await settle();
    expect(dialog()).toBeNull();
    expect(host.callsOf("preview_subtitle").at(-1)!.args).toEqual({
      path: "/s/film.srt",
      encoding: "windows-1252",
    });
    host.resolve("preview_subtitle", {
      cueCount: 1,
      cues: [{ time: "T", text: "I don’t know", start: 1, end: 2 }],
      encoding: "windows-1252",
      encodingLabel: "西欧（Windows-1252）",
      reading: 4,
    });
    await settle();
    expect(notice()).toHaveTextContent("字幕按 西欧（Windows-1252） 编码读取。");
    expect(h.studio.subtitle.get().subtitle!.cues[0].text).toBe("I don’t know");

    // A save wrote the file in UTF-8: the notice names windows-1252 no more,
    // and the question starts from UTF-8.
    act(() =>
      h.studio.subtitle.set({ fileEncoding: { encoding: "UTF-8", label: "Unicode（UTF-8）" } }),
    );
    expect(notice()).toBeNull();
    act(() => void h.studio.askEncoding());
    host.resolve("subtitle_encodings", [
      { encoding: "UTF-8", label: "Unicode（UTF-8）", likely: true, sample: "I don’t know" },
      {
        encoding: "windows-1252",
        label: "西欧（Windows-1252）",
        likely: true,
        sample: "I donâ€™t know",
      },
    ]);
    await settle();
    expect(screen.getByRole("radio", { checked: true })).toHaveAttribute("value", "UTF-8");
    expect(current()).toEqual(["UTF-8"]);
    h.unmount();
  });
});

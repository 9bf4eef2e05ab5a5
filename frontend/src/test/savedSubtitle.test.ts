import { describe, expect, it } from "vitest";

import { savedSubtitleNotice } from "@/lib/savedSubtitle";
import type { NamedEncoding, SavedSubtitle } from "@/lib/types";

const big5: NamedEncoding = { encoding: "Big5", label: "繁体中文（Big5）" };
const utf8: NamedEncoding = { encoding: "UTF-8", label: "Unicode（UTF-8）" };

describe("savedSubtitleNotice", () => {
  it.each<[string, SavedSubtitle | null, string | null]>([
    ["nothing to tell", null, null],
    // Said by the load's notice and shown under the cue list's header.
    ["a file read with losses, kept", { keptOriginal: "/s/a.original.srt" }, null],
    [
      "a file read with losses, no copy",
      { keptOriginal: null, changedOutside: null, copyFailed: "已有 100 个保留的原文件" },
      "字幕文件里有未能读出的内容，但没能保留原文件（已有 100 个保留的原文件），已按当前的字幕保存",
    ],
    [
      "changed outside, kept",
      { keptOriginal: "/s/a.original-2.srt", changedOutside: "changed", copyFailed: null },
      "字幕文件在别处被改过，保存前已将那一版另存为：/s/a.original-2.srt",
    ],
    [
      "replaced by a link, kept",
      { keptOriginal: "/s/a.original.srt", changedOutside: "link", copyFailed: null },
      "字幕文件在别处被改过，保存前已将那一版另存为：/s/a.original.srt",
    ],
    [
      "deleted outside",
      { keptOriginal: null, changedOutside: "deleted", copyFailed: null },
      "字幕文件已在别处被删除，已按当前的字幕重新保存",
    ],
    [
      "a character Big5 cannot hold, kept",
      {
        keptOriginal: "/s/a.original.srt",
        savedAsUtf8: { from: [big5], mixed: false },
        encoding: utf8,
      },
      "字幕里有 繁体中文（Big5） 编码写不下的字，已改用 UTF-8 保存，原文件已另存为：/s/a.original.srt",
    ],
    [
      "lines of several encodings, no copy",
      {
        keptOriginal: null,
        copyFailed: "Permission denied",
        savedAsUtf8: { from: [utf8, { encoding: "GBK", label: "简体中文（GBK）" }], mixed: true },
      },
      "字幕文件混用了 Unicode（UTF-8）、简体中文（GBK） 编码，已统一改用 UTF-8 保存，但没能保留原文件（Permission denied）",
    ],
    [
      "changed outside into a form that cannot hold the text",
      {
        keptOriginal: "/s/a.original.srt",
        changedOutside: "changed",
        savedAsUtf8: {
          from: [{ encoding: "Shift_JIS", label: "日文（Shift_JIS）" }],
          mixed: false,
        },
      },
      "字幕文件在别处被改过，保存前已将那一版另存为：/s/a.original.srt；字幕里有 日文（Shift_JIS） 编码写不下的字，已改用 UTF-8 保存",
    ],
    [
      "deleted outside, written in UTF-8",
      {
        keptOriginal: null,
        changedOutside: "deleted",
        savedAsUtf8: { from: [big5], mixed: false },
      },
      "字幕文件已在别处被删除，已按当前的字幕重新保存；字幕里有 繁体中文（Big5） 编码写不下的字，已改用 UTF-8 保存",
    ],
    [
      "written in its own encoding again, after an undo",
      { keptOriginal: null, encoding: big5 },
      null,
    ],
  ])("%s", (_, saved, notice) => {
    expect(savedSubtitleNotice(saved)).toBe(notice);
  });
});

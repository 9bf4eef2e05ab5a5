import { describe, expect, it } from "vitest";

import {
  ASKING_TEXT,
  KEPT_ASKING_TEXT,
  percentText,
  progressFill,
  statusText,
  type AskingKind,
} from "@/app/statusRules";

const progress = (message: string, percent: number | null = null) => ({
  phase: "download",
  percent,
  message,
});

describe("the status bar's text", () => {
  it.each<[boolean, boolean, string, AskingKind | null, string]>([
    [false, false, "", null, "就绪"],
    [false, false, "导出完成", null, "导出完成"],
    [false, false, "已取消", null, "已取消"],
    [true, false, "", null, "处理中…"],
    [true, false, "正在下载 42%", null, "正在下载 42%"],
    [true, true, "", null, "已暂停 · 处理中…"],
    [true, true, "正在识别语音…", null, "已暂停 · 正在识别语音…"],
    // The paused mark wins even when the page is no longer busy.
    [false, true, "", null, "已暂停 · 处理中…"],
    // A flow waiting on the question runs nothing: it says what the question
    // asks, whatever the last progress said.
    [true, false, "正在导出 40%", "exists", ASKING_TEXT],
    [true, true, "正在导出 40%", "exists", ASKING_TEXT],
    [true, false, "正在导出 40%", "kept", KEPT_ASKING_TEXT],
  ])("busy %s, paused %s, message %j, asking %s: %j", (busy, jobPaused, message, asking, text) => {
    expect(statusText({ busy, jobPaused, progress: progress(message), asking })).toBe(text);
  });

  it.each([
    [null, null, ""],
    [42.6, 42.6, "43%"],
    [0, 0, "0%"],
    [100, 100, "100%"],
    [-5, 0, "-5%"],
    [130, 100, "130%"],
    [Number.NaN, null, ""],
  ])("percent %s fills %s and reads %j", (percent, fill, text) => {
    expect(progressFill(percent)).toBe(fill);
    expect(percentText(percent)).toBe(text);
  });
});

import { describe, expect, it } from "vitest";

import {
  cpuDescription,
  gigabytes,
  gpuMemoryText,
  hasGpu,
  loadText,
  memoryPercent,
  memoryText,
} from "@/app/resourceFigures";
import { ASKING_TEXT, percentText, progressFill, statusText } from "@/app/statusRules";

const progress = (message: string, percent: number | null = null) => ({
  phase: "download",
  percent,
  message,
});

describe("the status bar's text", () => {
  it.each([
    [false, false, "", false, "就绪"],
    [false, false, "导出完成", false, "导出完成"],
    [false, false, "已取消", false, "已取消"],
    [true, false, "", false, "处理中…"],
    [true, false, "正在下载 42%", false, "正在下载 42%"],
    [true, true, "", false, "已暂停 · 处理中…"],
    [true, true, "正在识别语音…", false, "已暂停 · 正在识别语音…"],
    // The paused mark wins even when the page is no longer busy.
    [false, true, "", false, "已暂停 · 处理中…"],
    // A flow waiting on the question runs nothing: it says so, whatever the last progress said.
    [true, false, "正在导出 40%", true, ASKING_TEXT],
    [true, true, "正在导出 40%", true, ASKING_TEXT],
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

describe("the system resource figures", () => {
  it.each([
    [17_179_869_184, "16.0"],
    [0, "0.0"],
    [16_320_875_520, "15.2"],
    [34_252_779_520, "31.9"],
  ])("%d bytes read %s GB", (bytes, text) => {
    expect(gigabytes(bytes)).toBe(text);
  });

  it.each([
    [8, 16, 3.6, "8C/16T 3.6 GHz"],
    [0, 0, 2.5, "2.5 GHz"],
    [0, 16, 2.5, "2.5 GHz"],
    [8, 16, 0, "8C/16T"],
    [0, 0, 0, ""],
    [4, 4, 3, "4C/4T 3.0 GHz"],
  ])("%d cores, %d threads, %d GHz: %j", (cpuCores, cpuThreads, cpuGhz, text) => {
    expect(cpuDescription({ cpuCores, cpuThreads, cpuGhz })).toBe(text);
  });

  it("writes memory and its share", () => {
    const s = { memoryUsed: 16_320_875_520, memoryTotal: 34_252_779_520 };
    expect(memoryText(s)).toBe("15.2 / 31.9 GB");
    expect(memoryPercent(s)).toBeCloseTo(47.65, 2);
    expect(memoryPercent({ memoryUsed: 5, memoryTotal: 0 })).toBe(0);
    expect(memoryPercent({ memoryUsed: 5, memoryTotal: -1 })).toBe(0);
  });

  it.each([
    ["NVIDIA RTX", 1_073_741_824, 8_589_934_592, true, "1.0 / 8.0 GB"],
    ["NVIDIA RTX", 1_073_741_824, null, true, ""],
    ["NVIDIA RTX", null, 8_589_934_592, true, ""],
    ["", 1, 2, false, "0.0 / 0.0 GB"],
    [null, null, null, false, ""],
  ])("GPU %j with %s / %s", (gpuName, gpuMemoryUsed, gpuMemoryTotal, shown, text) => {
    expect(hasGpu({ gpuName })).toBe(shown);
    expect(gpuMemoryText({ gpuMemoryUsed, gpuMemoryTotal })).toBe(text);
  });

  it("rounds loads to whole percents", () => {
    expect(loadText(42.6)).toBe("43%");
    expect(loadText(0)).toBe("0%");
  });
});

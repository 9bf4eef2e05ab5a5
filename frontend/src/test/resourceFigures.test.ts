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

import { describe, expect, it } from "vitest";

import { formatBytes, formatDuration } from "@/lib/format";

describe("formatters", () => {
  it.each([
    [59.4, "0:59"],
    [59.5, "1:00"],
    [3599.5, "1:00:00"],
    [3725, "1:02:05"],
    [0, "0:00"],
    [-1, "—"],
    [null, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("duration %s is %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [500, "0 KB"],
    [1023, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [2_147_483_648, "2.00 GB"],
    [0, "—"],
    [-5, "—"],
    [null, "—"],
    [Number.NaN, "—"],
  ])("%s bytes is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

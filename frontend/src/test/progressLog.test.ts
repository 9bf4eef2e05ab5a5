import { describe, expect, it } from "vitest";

import { appendLogEntry, appendProgressMessage } from "@/lib/progressLog";

describe("progress log", () => {
  it.each([
    ["a new message", ["a"], "b", ["a", "b"]],
    ["a repeat of the last entry", ["a", "b"], "b", ["a", "b"]],
    ["a repeat of an older entry", ["a", "b"], "a", ["a", "b", "a"]],
    ["a download tick", ["a"], "正在下载视频… 12%", ["a"]],
    ["an export tick", ["a"], "正在导出 40%", ["a"]],
    [
      "a message that only mentions downloading later",
      [],
      "已完成，正在下载下一步",
      ["已完成，正在下载下一步"],
    ],
    ["the first message", [], "正在读取视频信息…", ["正在读取视频信息…"]],
  ])("after %s", (_, log, message, expected) => {
    expect(appendProgressMessage(log, message)).toEqual(expected);
  });

  it("keeps the last 100 entries", () => {
    let log: readonly string[] = [];
    for (let i = 1; i <= 101; i++) log = appendProgressMessage(log, `m${i}`);
    expect(log).toHaveLength(100);
    expect(log[0]).toBe("m2");
    expect(log.at(-1)).toBe("m101");
  });

  it("appends flow failures even when they repeat", () => {
    expect(appendLogEntry(["x"], "x")).toEqual(["x", "x"]);
  });
});

import { describe, expect, it } from "vitest";

import {
  cueReading,
  DEFAULT_LIMITS,
  formatSpeed,
  isChineseText,
  letterCount,
} from "@/lib/readingSpeed";

describe("counting what is read", () => {
  it.each([
    ["你好，世界！", 4, true],
    ["Hello, world!", 10, false],
    ["我用 Python 3 写", 10, false],
    ["我用Python写代码", 11, false],
    ["我们用Python写的程序", 13, true],
    ["２０２４年", 5, true],
    ["こんにちは", 5, false],
    ["…… ——", 0, false],
    ["", 0, false],
    ["Ünïcödé ñ", 8, false],
    ["😀 ok", 2, false],
  ])("%j counts %i and is Chinese: %s", (text, count, chinese) => {
    expect(letterCount(text)).toBe(count);
    expect(isChineseText(text)).toBe(chinese);
  });
});

describe("a cue's reading", () => {
  it.each([
    ["a Chinese cue at its limit", "一二三四五六七八九", 0, 1, 9, false, false],
    ["a Chinese cue too fast", "一二三四五六七八九十", 0, 1, 10, true, false],
    ["a Chinese line too long", "一二三四五六七八九十一二三四五六七", 0, 10, 1.7, false, true],
    [
      "two Chinese lines that fit",
      "一二三四五六七八九十\n一二三四五六七",
      0,
      10,
      1.7,
      false,
      false,
    ],
    ["an English cue within both", "Hello there, how are you?", 2, 3, 19, false, false],
    ["an English cue too fast", "Hello there, how are you doing?", 2, 3, 24, true, false],
    ["a cue of mostly Han letters counts as Chinese", "这个程序用Go写成的", 0, 1, 10, true, false],
    ["a cue of mostly Latin letters does not", "我用Python写代码", 0, 1, 11, false, false],
    ["rounded as shown", "一二三四五六七八九", 0, 0.995, 9.045, false, false],
  ])("%s", (_, text, start, end, speed, tooFast, tooLong) => {
    const reading = cueReading({ text, start, end }, DEFAULT_LIMITS);
    expect(reading.speed).toBeCloseTo(speed, 2);
    expect(reading.tooFast).toBe(tooFast);
    expect(reading.tooLong).toBe(tooLong);
  });

  it("follows the limits it is given", () => {
    const limits = { ...DEFAULT_LIMITS, zhSpeed: 12, zhLine: 4 };
    expect(cueReading({ text: "一二三四五六七八九十", start: 0, end: 1 }, limits)).toEqual({
      speed: 10,
      tooFast: false,
      tooLong: true,
    });
  });

  it.each([
    [7.5, "7.5 字/秒"],
    [0, "0.0 字/秒"],
    [12.345, "12.3 字/秒"],
    [Infinity, "— 字/秒"],
  ])("%s reads %j", (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });
});

import { describe, expect, it } from "vitest";

import { growToContent, onlyInserted } from "@/components/cues/autoGrow";

describe("growing text box", () => {
  it.each([
    ["你好", "你好吗", true], // typed at the end
    ["你好", "啊你好", true], // at the start
    ["你好", "你\n好", true], // a line feed in the middle
    ["你好", "你好", true], // the same text
    ["你好吗", "你好", false], // a character deleted
    ["你好", "您好", false], // replaced, though no shorter
    ["abc", "xbcd", false],
    ["", "字", true],
  ])("%j → %j only inserts: %s", (before, after, expected) => {
    expect(onlyInserted(before, after)).toBe(expected);
  });

  /** A text area whose content needs `content` px; `heights` records every height written. */
  function fakeArea(height: string, content: () => number) {
    const area = document.createElement("textarea");
    area.style.height = height;
    const heights: string[] = [];
    const style = area.style;
    Object.defineProperty(style, "height", {
      get: () => height,
      set: (v: string) => {
        height = v;
        heights.push(v);
      },
    });
    const own = () => (height === "" ? 0 : Number.parseFloat(height));
    Object.defineProperties(area, {
      offsetHeight: { get: () => Math.max(own(), 2) }, // border-box with 1 px borders
      clientHeight: { get: () => Math.max(0, own() - 2) },
      scrollHeight: { get: () => Math.max(content(), own() - 2) },
    });
    return { area, heights };
  }

  it("keeps the height while added text still fits, grows when it does not, and collapses to measure when text went away", () => {
    let content = 30;
    const { area, heights } = fakeArea("32px", () => content);
    growToContent(area, false);
    expect(heights).toEqual([]);
    content = 56;
    growToContent(area, false);
    expect(heights).toEqual(["0px", "58px"]);
    content = 30;
    growToContent(area, true);
    expect(heights).toEqual(["0px", "58px", "0px", "32px"]);
  });
});

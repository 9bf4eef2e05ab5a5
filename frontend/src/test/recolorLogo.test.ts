import { describe, expect, it } from "vitest";

import { paintOpaquePixels, parseHexColor } from "@/components/preview/recolorLogo";

describe("logo recolouring", () => {
  it.each([
    ["#FFd400", { r: 255, g: 212, b: 0 }],
    ["#000000", { r: 0, g: 0, b: 0 }],
    ["#fff", null],
    ["ffffff", null],
    ["#ffffff ", null],
    ["red", null],
    [null, null],
  ])("reads %j as %j", (text, rgb) => {
    expect(parseHexColor(text)).toEqual(rgb);
  });

  it("paints every pixel that is not transparent and keeps alpha", () => {
    const pixels = new Uint8ClampedArray([10, 20, 30, 0, 10, 20, 30, 1, 200, 100, 50, 255]);
    paintOpaquePixels(pixels, { r: 1, g: 2, b: 3 });
    expect([...pixels]).toEqual([10, 20, 30, 0, 1, 2, 3, 1, 1, 2, 3, 255]);
  });
});

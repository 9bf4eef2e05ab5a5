import { describe, expect, it } from "vitest";

import { dragPressAction } from "@/app/dragRegion";

describe("presses on a window drag region", () => {
  function inside(html: string, selector: string): Element {
    const host = document.createElement("div");
    host.innerHTML = html;
    return host.querySelector(selector)!;
  }

  it.each([
    ["the region itself", "<div id=t></div>", 0, 1, true, "move"],
    ["a double click", "<div id=t></div>", 0, 2, true, "toggle-maximize"],
    ["a triple click", "<div id=t></div>", 0, 3, true, "move"],
    ["the right button", "<div id=t></div>", 2, 1, true, null],
    ["outside the desktop window", "<div id=t></div>", 0, 2, false, null],
    ["a button's icon", "<button><svg id=t></svg></button>", 0, 1, true, null],
    ["a link", "<a href='#'><span id=t></span></a>", 0, 2, true, null],
    ["an input", "<input id=t>", 0, 1, true, null],
    ["a marked element", "<div data-no-drag><span id=t></span></div>", 0, 1, true, null],
    ["a no-drag region", "<div data-drag-region='false'><i id=t></i></div>", 0, 1, true, null],
    ["a drag region", "<div data-drag-region='true'><i id=t></i></div>", 0, 1, true, "move"],
  ] as const)("%s", (_name, html, button, detail, available, action) => {
    const target = inside(html, "#t");
    expect(dragPressAction({ button, detail, target }, available)).toBe(action);
  });
});

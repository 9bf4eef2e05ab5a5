import { describe, expect, it } from "vitest";

import { dragPressAction } from "@/app/dragRegion";
import {
  cuePanelOnPageChange,
  parseStoredLayout,
  storedLayoutText,
  type CueMemory,
} from "@/app/layout";
import { fileMenuEnabled } from "@/app/menuRules";
import { routedPage } from "@/app/routes";
import { panelShortcut, type KeyPress } from "@/app/shortcuts";
import { nextChoice, themeFromStored, themeSwitchLabel } from "@/app/theme";

describe("theme rules", () => {
  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
    // Nothing usable stored (a new user): the system's style.
    ["Dark", true, "dark"],
    ["", false, "light"],
    [null, true, "dark"],
    ['"dark"', false, "light"],
  ] as const)("stored %j with a dark system %s gives %s", (stored, dark, theme) => {
    expect(themeFromStored(stored, () => dark)).toBe(theme);
  });

  it("asks the system only for the system's style", () => {
    let asked = 0;
    const prefersDark = () => {
      asked += 1;
      return true;
    };
    themeFromStored("dark", prefersDark);
    themeFromStored("light", prefersDark);
    expect(asked).toBe(0);
    themeFromStored("system", prefersDark);
    expect(asked).toBe(1);
  });

  it.each([
    ["system", "light", "切换为浅色"],
    ["light", "dark", "切换为深色"],
    ["dark", "system", "切换为跟随系统"],
  ] as const)("the switch turns %s into %s, and says so", (from, to, label) => {
    expect(nextChoice(from)).toBe(to);
    expect(themeSwitchLabel(from)).toBe(label);
  });
});

describe("stored panel layout", () => {
  it.each([
    ['{"sidebar":23.3,"main":50,"cues":26.7}', { sidebar: 23.3, main: 50, cues: 26.7 }],
    ['{"sidebar":0,"main":73.3,"cues":26.7}', { sidebar: 0, main: 73.3, cues: 26.7 }],
    [null, null],
    ["", null],
    ["not json", null],
    ["{", null],
    ["[23.3,50,26.7]", null],
    ["42", null],
    ["null", null],
    ['{"sidebar":"23.3","main":50,"cues":26.7}', null],
    ['{"sidebar":23.3,"main":null,"cues":26.7}', null],
    ['{"sidebar":23.3,"main":50}', null],
    ["{}", null],
  ])("%j reads as %j", (text, layout) => {
    expect(parseStoredLayout(text)).toEqual(layout);
  });

  it("stores each width rounded to three decimals", () => {
    expect(storedLayoutText({ sidebar: 23.33333, main: 50.0004, cues: 26.6662 })).toBe(
      '{"sidebar":23.333,"main":50,"cues":26.666}',
    );
    expect(parseStoredLayout(storedLayoutText({ sidebar: 1 / 3, main: 1, cues: 98.6666 }))).toEqual(
      {
        sidebar: 0.333,
        main: 1,
        cues: 98.667,
      },
    );
  });
});

describe("the cue panel off the studio page", () => {
  // Walks through pages and answers the cue panel's state after each step.
  function walk(pages: string[], open: boolean): { open: boolean; memory: CueMemory }[] {
    let memory: CueMemory = null;
    const seen: { open: boolean; memory: CueMemory }[] = [];
    for (let i = 1; i < pages.length; i++) {
      const step = cuePanelOnPageChange(pages[i - 1], pages[i], memory, open);
      memory = step.memory;
      if (step.action === "collapse") open = false;
      if (step.action === "expand") open = true;
      seen.push({ open, memory });
    }
    return seen;
  }

  it("puts an open cue panel away on leaving the studio page and brings it back on return", () => {
    expect(walk(["studio", "settings", "studio"], true)).toEqual([
      { open: false, memory: true },
      { open: true, memory: null },
    ]);
  });

  it("leaves a collapsed cue panel collapsed after a trip to another page", () => {
    expect(walk(["studio", "captions", "speech", "studio"], false)).toEqual([
      { open: false, memory: false },
      { open: false, memory: false },
      { open: false, memory: null },
    ]);
  });

  it("keeps the first memory when the panel was opened off the studio page", () => {
    // Opened with Ctrl+Shift+B on the captions page: leaving again does not overwrite the memory.
    expect(cuePanelOnPageChange("studio", "captions", false, true)).toEqual({
      memory: false,
      action: "collapse",
    });
    expect(cuePanelOnPageChange("captions", "speech", false, true)).toEqual({
      memory: false,
      action: null,
    });
  });
});

describe("keyboard shortcuts", () => {
  const key = (k: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });

  it.each([
    [key("b", { ctrlKey: true }), "studio", "sidebar"],
    [key("b", { ctrlKey: true }), "settings", "sidebar"],
    [key("b", { metaKey: true }), "captions", "sidebar"],
    [key("B", { ctrlKey: true, shiftKey: true }), "studio", "cues"],
    [key("B", { ctrlKey: true, shiftKey: true }), "captions", "cues"],
    [key("B", { ctrlKey: true, shiftKey: true }), "speech", "cues"],
    [key("B", { ctrlKey: true, shiftKey: true }), "settings", null],
    [key("b", { ctrlKey: true, altKey: true }), "studio", null],
    [key("b"), "studio", null],
    [key("b", { shiftKey: true }), "studio", null],
    [key("n", { ctrlKey: true }), "studio", null],
    [key("b", { ctrlKey: true, isComposing: true }), "studio", null],
    [key("∫", { altKey: true }), "studio", null],
  ] as const)("%j on %s toggles %s", (press, page, panel) => {
    expect(panelShortcut(press, page)).toBe(panel);
  });
});

describe("the 文件 menu's enable rules", () => {
  it.each([
    [{ busy: false, outputDir: "/v", videoPath: "/v/a.mp4" }, [true, true, true, true, true]],
    [{ busy: true, outputDir: "/v", videoPath: "/v/a.mp4" }, [false, false, false, true, true]],
    [{ busy: false, outputDir: "", videoPath: null }, [true, true, true, false, false]],
    // A download still running: the video has no file yet.
    [{ busy: true, outputDir: "/v", videoPath: null }, [false, false, false, true, false]],
    [{ busy: false, outputDir: "/v", videoPath: "" }, [true, true, true, true, false]],
  ] as const)("%j", (input, expected) => {
    const e = fileMenuEnabled(input);
    expect([e.pickVideo, e.pickSrt, e.pickLogo, e.revealOutputDir, e.revealVideo]).toEqual(
      expected,
    );
  });
});

describe("the page router", () => {
  it.each([
    ["studio", "studio"],
    ["captions", "captions"],
    ["speech", "speech"],
    ["settings", "settings"],
    ["", "studio"],
    ["Settings", "studio"],
    ["elsewhere", "studio"],
  ])("%j shows %s", (page, shown) => {
    expect(routedPage(page)).toBe(shown);
  });
});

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

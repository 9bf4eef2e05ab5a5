import { describe, expect, it } from "vitest";

import {
  cuePanelOnPageChange,
  parseStoredLayout,
  storedLayoutText,
  type CueMemory,
} from "@/app/layout";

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

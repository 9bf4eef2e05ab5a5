import { describe, expect, it } from "vitest";

import { panelShortcut, type KeyPress } from "@/app/shortcuts";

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

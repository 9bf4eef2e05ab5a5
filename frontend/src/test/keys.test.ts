import { describe, expect, it } from "vitest";

import { editorCommand, seekStep, timingKey, type KeyPress } from "@/lib/keys";

function place(html: string): Element {
  document.body.innerHTML = html;
  return document.querySelector("[data-target]")!;
}

const press = (
  key: string,
  target: EventTarget | null,
  more: Partial<KeyPress> = {},
): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  target,
  ...more,
});

const ctrl = { ctrlKey: true };
const CUE_BOX = '<div data-cue-index="0"><textarea data-target></textarea></div>';
const PLAIN_CUE_BOX =
  '<div data-cue-index="0"><div role="textbox" data-slot="cue-text" data-target></div></div>';
const SEARCH = '<input type="search" data-target>';
const BUTTON = "<button data-target>x</button>";

describe("the editor's keys", () => {
  it.each([
    ["Ctrl+Z on a button", "z", BUTTON, ctrl, "studio", "undo"],
    ["Ctrl+Z in a cue's text box", "z", CUE_BOX, ctrl, "studio", "undo"],
    ["Ctrl+Z on a cue's plain box", "z", PLAIN_CUE_BOX, ctrl, "studio", "undo"],
    ["Cmd+Z", "z", BUTTON, { metaKey: true }, "studio", "undo"],
    ["Ctrl+Shift+Z", "Z", BUTTON, { ctrlKey: true, shiftKey: true }, "studio", "redo"],
    ["Ctrl+Y", "y", CUE_BOX, ctrl, "studio", "redo"],
    ["Ctrl+Shift+Y", "Y", BUTTON, { ctrlKey: true, shiftKey: true }, "studio", null],
    ["Ctrl+Z in the search field (its own undo)", "z", SEARCH, ctrl, "studio", null],
    ["Ctrl+Z off the studio page", "z", BUTTON, ctrl, "settings", null],
    ["Ctrl+Alt+Z", "z", BUTTON, { ctrlKey: true, altKey: true }, "studio", null],
    ["a plain z", "z", BUTTON, {}, "studio", null],
    ["Ctrl+O", "o", SEARCH, ctrl, "settings", "pickVideo"],
    ["Ctrl+Shift+O", "O", BUTTON, { ctrlKey: true, shiftKey: true }, "speech", "pickSrt"],
    ["F10", "F10", CUE_BOX, {}, "studio", "menu"],
    ["Shift+F10 (the context menu's key)", "F10", BUTTON, { shiftKey: true }, "studio", null],
    ["Ctrl+Z while composing", "z", BUTTON, { ctrlKey: true, isComposing: true }, "studio", null],
    [
      "Ctrl+O as the input method's key 229",
      "Process",
      BUTTON,
      { ctrlKey: true, keyCode: 229 },
      "studio",
      null,
    ],
    ["F10 while composing", "F10", CUE_BOX, { keyCode: 229 }, "studio", null],
  ] as const)("%s", (_what, key, html, more, page, command) => {
    expect(editorCommand(press(key, place(html), more), page)).toBe(command);
  });

  it.each([
    ["Right on the page", "ArrowRight", "<main data-target></main>", {}, 1],
    ["Left on a button", "ArrowLeft", BUTTON, {}, -1],
    ["Shift+Right", "ArrowRight", BUTTON, { shiftKey: true }, 5],
    ["Shift+Left", "ArrowLeft", BUTTON, { shiftKey: true }, -5],
    ["Right in a cue's text box", "ArrowRight", CUE_BOX, {}, null],
    ["Right in the search field", "ArrowRight", SEARCH, {}, null],
    ["Right on a slider", "ArrowRight", '<span role="slider" data-target></span>', {}, null],
    [
      "Right on an option button",
      "ArrowRight",
      '<button role="radio" data-target></button>',
      {},
      null,
    ],
    ["Right in a menu", "ArrowRight", '<div role="menuitem" data-target></div>', {}, null],
    ["Ctrl+Right", "ArrowRight", BUTTON, { ctrlKey: true }, null],
    ["Right while composing", "ArrowRight", BUTTON, { isComposing: true }, null],
    ["Up", "ArrowUp", BUTTON, {}, null],
  ] as const)("seeks the preview: %s", (_what, key, html, more, step) => {
    expect(seekStep(press(key, place(html), more))).toBe(step);
  });

  it.each([
    ["[ on the page", "[", "<main data-target></main>", {}, "start"],
    ["] on a row", "]", '<div data-cue-index="0" data-target></div>', {}, "end"],
    ["[ in a cue's text box", "[", CUE_BOX, {}, null],
    ["] in a time field", "]", '<input aria-label="第 1 条结束时间" data-target>', {}, null],
    ["Ctrl+[", "[", BUTTON, { ctrlKey: true }, null],
    ["[ while composing", "[", BUTTON, { keyCode: 229 }, null],
    ["another key", "{", BUTTON, {}, null],
  ] as const)("sets a time at the play position: %s", (_what, key, html, more, edge) => {
    expect(timingKey(press(key, place(html), more))).toBe(edge);
  });
});

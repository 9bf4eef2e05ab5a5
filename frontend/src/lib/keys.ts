/**
 * The keys the studio answers to beside the panel switches: the editor's
 * undo and redo, opening a video or a subtitle, the menu bar, and seeking
 * the preview. None of them acts on a key an input method is still
 * composing (a Chinese word is typed as several such keys).
 */

/** A key with its modifiers, and whether an input method is composing with it. */
export interface KeyChord {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

export interface KeyPress extends KeyChord {
  target: EventTarget | null;
}

/** The keyCode every key press carries while an input method composes. */
const COMPOSING_KEY_CODE = 229;

export function isComposing(press: Pick<KeyPress, "isComposing" | "keyCode">): boolean {
  return press.isComposing === true || press.keyCode === COMPOSING_KEY_CODE;
}

const TEXT_FIELD =
  "textarea, select, [contenteditable]:not([contenteditable='false']), [role='textbox'], input:not([type='button']):not([type='checkbox']):not([type='radio']):not([type='range']):not([type='submit']):not([type='reset']):not([type='color']):not([type='file'])";

/** Whether the key goes to a field that takes text: its own keys are its own. */
export function inTextField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(TEXT_FIELD) !== null;
}

/** Whether the key goes to the text of a cue in the cue list. */
export function inCueText(target: EventTarget | null): boolean {
  return (
    target instanceof Element &&
    target.closest("[data-cue-index]") !== null &&
    target.closest("textarea, [data-slot='cue-text']") !== null
  );
}

export type EditorCommand = "undo" | "redo" | "pickVideo" | "pickSrt" | "menu";

/**
 * What a key press asks of the window, or null. Ctrl+Z undoes and
 * Ctrl+Shift+Z or Ctrl+Y redo a change of the cues on the studio page, in
 * the cue list or wherever no other text field has the caret (that field's
 * own undo stays its own). Ctrl+O opens a video and Ctrl+Shift+O a
 * subtitle, everywhere; F10 opens the menu bar.
 */
export function editorCommand(press: KeyPress, page: string): EditorCommand | null {
  if (isComposing(press)) return null;
  const ctrl = press.ctrlKey || press.metaKey;
  if (press.key === "F10" && !ctrl && !press.altKey && !press.shiftKey) return "menu";
  if (!ctrl || press.altKey) return null;
  const key = press.key.toLowerCase();
  if (key === "o") return press.shiftKey ? "pickSrt" : "pickVideo";
  if (key !== "z" && key !== "y") return null;
  if (page !== "studio") return null;
  if (inTextField(press.target) && !inCueText(press.target)) return null;
  if (key === "y") return press.shiftKey ? null : "redo";
  return press.shiftKey ? "redo" : "undo";
}

/** Controls that move with the arrow keys themselves. */
const ARROW_CONTROL =
  "[role='slider'], [role='radio'], [role='tab'], [role='menuitem'], [role='menuitemradio'], [role='option'], [role='listbox'], [role='menu'], [role='menubar'], [role='spinbutton']";

/** A seek of the preview by Left or Right, in seconds (5 with Shift), or null. */
export function seekStep(press: KeyPress): number | null {
  if (press.key !== "ArrowLeft" && press.key !== "ArrowRight") return null;
  if (press.ctrlKey || press.metaKey || press.altKey || isComposing(press)) return null;
  const target = press.target;
  if (inTextField(target)) return null;
  if (target instanceof Element && target.closest(ARROW_CONTROL)) return null;
  const step = press.shiftKey ? 5 : 1;
  return press.key === "ArrowLeft" ? -step : step;
}

/**
 * The keys that set the current cue's start ("[") or end ("]") at the play
 * position, outside text fields; null for any other key.
 */
export function timingKey(press: KeyPress): "start" | "end" | null {
  if (press.key !== "[" && press.key !== "]") return null;
  if (press.ctrlKey || press.metaKey || press.altKey || isComposing(press)) return null;
  if (inTextField(press.target)) return null;
  return press.key === "[" ? "start" : "end";
}

/** The shortcut labels of the two keys, as the menu shows them. */
export const TIMING_KEYS = { start: "[", end: "]" } as const;

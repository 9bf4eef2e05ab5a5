/**
 * A text area as tall as its text. Where the engine sizes a text box to its
 * content itself (CSS field-sizing), nothing runs here. Elsewhere, after every
 * change of the text, its height is set to 0 and then to its content height;
 * a change of its width (the panel resized) measures it again, a change of its
 * height (ours) does not. Only the cue being edited has a text area, so one
 * box is measured at a time.
 *
 * Text that was only added to (typing, pasting) can make the box taller but
 * never shorter, so then its content height is read at its present height and
 * the box changes only when the text no longer fits: a keystroke costs one
 * layout of the page instead of two (the collapse to 0 and the new height).
 */
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

export const SIZES_ITSELF =
  typeof CSS !== "undefined" &&
  typeof CSS.supports === "function" &&
  CSS.supports("field-sizing", "content");

export function growToContent(area: HTMLTextAreaElement, mayShrink = true): void {
  if (!mayShrink && area.style.height !== "" && area.scrollHeight <= area.clientHeight) return;
  area.style.height = "0px";
  // The content height leaves out the borders, which the box's height includes.
  const borders = area.offsetHeight - area.clientHeight;
  area.style.height = `${area.scrollHeight + borders}px`;
}

/** Whether `after` is `before` with text inserted at one place (nothing taken away). */
export function onlyInserted(before: string, after: string): boolean {
  if (after.length < before.length) return false;
  let same = 0;
  while (same < before.length && before[same] === after[same]) same += 1;
  return after.endsWith(before.slice(same));
}

/** Keeps the text area as tall as its text; `text` null means there is no text area. */
export function useAutoGrow(ref: RefObject<HTMLTextAreaElement | null>, text: string | null): void {
  const open = text !== null;
  /** The text the box was last sized for. */
  const sizedFor = useRef<string | null>(null);
  useLayoutEffect(() => {
    const before = sizedFor.current;
    sizedFor.current = text;
    if (SIZES_ITSELF || text === null || !ref.current) return;
    growToContent(ref.current, before === null || !onlyInserted(before, text));
  }, [ref, text]);
  useEffect(() => {
    const area = ref.current;
    if (SIZES_ITSELF || !open || !area || typeof ResizeObserver === "undefined") return;
    // The first observation only tells the width the box was measured at.
    let width: number | null = null;
    const observer = new ResizeObserver((entries) => {
      const next = entries[entries.length - 1]?.contentRect.width;
      if (next === undefined) return;
      if (width !== null && next !== width) growToContent(area);
      width = next;
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, [ref, open]);
}

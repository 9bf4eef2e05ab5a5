/**
 * A text area as tall as its text. Where the engine sizes a text box to its
 * content itself (CSS field-sizing), nothing runs here. Elsewhere, after every
 * change of the text, its height is set to 0 and then to its content height;
 * a change of its width (the panel resized) measures it again, a change of its
 * height (ours) does not. Only the cue being edited has a text area, so one
 * box is measured at a time.
 */
import { useEffect, useLayoutEffect, type RefObject } from "react";

export const SIZES_ITSELF =
  typeof CSS !== "undefined" &&
  typeof CSS.supports === "function" &&
  CSS.supports("field-sizing", "content");

export function growToContent(area: HTMLTextAreaElement): void {
  area.style.height = "0px";
  // The content height leaves out the borders, which the box's height includes.
  const borders = area.offsetHeight - area.clientHeight;
  area.style.height = `${area.scrollHeight + borders}px`;
}

/** Keeps the text area as tall as its text; `text` null means there is no text area. */
export function useAutoGrow(ref: RefObject<HTMLTextAreaElement | null>, text: string | null): void {
  const open = text !== null;
  useLayoutEffect(() => {
    if (!SIZES_ITSELF && text !== null && ref.current) growToContent(ref.current);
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

/**
 * Text boxes that grow with their content. Where the engine sizes a text box
 * to its content itself (CSS field-sizing), nothing runs here. Elsewhere each
 * box is measured the classic way (height 0, then its content height), and
 * all boxes waiting for it are measured together in one frame: writing every
 * height first and reading every content height after needs one layout for
 * the whole list instead of one per box.
 */
import { useEffect, useLayoutEffect, type RefObject } from "react";

export const SIZES_ITSELF =
  typeof CSS !== "undefined" &&
  typeof CSS.supports === "function" &&
  CSS.supports("field-sizing", "content");

const waiting = new Set<HTMLTextAreaElement>();
let frame = 0;

function measureWaiting(): void {
  frame = 0;
  const boxes = [...waiting].filter((box) => box.isConnected);
  waiting.clear();
  for (const box of boxes) box.style.height = "0px";
  const heights = boxes.map((box) => box.scrollHeight);
  boxes.forEach((box, i) => {
    box.style.height = `${heights[i]}px`;
  });
}

/** Measures the box in the next frame, together with every other box that waits. */
export function growToContent(box: HTMLTextAreaElement): void {
  waiting.add(box);
  if (frame === 0) frame = requestAnimationFrame(measureWaiting);
}

/** Keeps the box as tall as its text: after every change of the text and of the box's width. */
export function useAutoGrow(ref: RefObject<HTMLTextAreaElement | null>, text: string): void {
  useLayoutEffect(() => {
    if (!SIZES_ITSELF && ref.current) growToContent(ref.current);
  }, [ref, text]);
  useEffect(() => {
    const box = ref.current;
    if (SIZES_ITSELF || !box || typeof ResizeObserver === "undefined") return;
    // The first observation only tells the width the box was measured at.
    let width: number | null = null;
    const observer = new ResizeObserver((entries) => {
      const next = entries[entries.length - 1]?.contentRect.width;
      if (next === undefined) return;
      // Only a change of width rewraps the text; the height changes are ours.
      if (width !== null && next !== width) growToContent(box);
      width = next;
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [ref]);
}

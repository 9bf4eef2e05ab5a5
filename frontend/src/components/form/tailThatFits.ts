/**
 * The end of a text cut to the width it has, behind a leading ellipsis. A path
 * keeps its file name in view this way. CSS cannot do this cleanly: a
 * right-to-left box with left-to-right text inside makes WebKitGTK draw a
 * half-clipped first glyph without an ellipsis, or an ellipsis followed by a
 * gap. So the cut is made here from measured widths and the box shows a text
 * that fits.
 */
import { useLayoutEffect, useState, type RefObject } from "react";

export const ELLIPSIS = "…";

/**
 * The text itself when it fits, else an ellipsis and the longest end of the
 * text that fits behind it (cut between code points, never inside a surrogate
 * pair). `fits` must grow no more lenient as its text grows longer.
 */
export function tailThatFits(text: string, fits: (candidate: string) => boolean): string {
  if (fits(text)) return text;
  const chars = Array.from(text);
  const withTail = (start: number) => ELLIPSIS + chars.slice(start).join("");
  // The smallest start whose tail fits; the ellipsis alone when none does.
  let low = 1;
  let high = chars.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (fits(withTail(middle))) high = middle;
    else low = middle + 1;
  }
  return withTail(low);
}

/** `text` cut to the width of `box`, measured in `ruler`; the whole text while `box` has no width. */
function cutToBox(text: string, box: HTMLElement, ruler: HTMLElement): string {
  const room = box.getBoundingClientRect().width;
  if (room <= 0) return text;
  const shown = tailThatFits(text, (candidate) => {
    ruler.textContent = candidate;
    return ruler.getBoundingClientRect().width <= room;
  });
  ruler.textContent = "";
  return shown;
}

/**
 * `text` cut from the left to the width of `box`, measured in `ruler` (an
 * invisible, unwrapped element with the same font). The first cut is made
 * before the text is painted; it is cut again when the box changes size or a
 * web font finishes loading. A box without width (not laid out yet) shows the
 * whole text.
 */
export function useTailThatFits(
  text: string,
  box: RefObject<HTMLElement | null>,
  ruler: RefObject<HTMLElement | null>,
): string {
  const [cut, setCut] = useState<{ text: string; shown: string } | null>(null);
  // A layout effect, with a first fit of its own: the observer's first report
  // arrives after a paint, which would draw the uncut text for a frame.
  useLayoutEffect(() => {
    const element = box.current;
    const measure = ruler.current;
    if (!element || !measure || typeof ResizeObserver === "undefined") return;
    const fit = () => setCut({ text, shown: cutToBox(text, element, measure) });
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    fonts?.addEventListener?.("loadingdone", fit);
    return () => {
      observer.disconnect();
      fonts?.removeEventListener?.("loadingdone", fit);
    };
  }, [text, box, ruler]);
  return cut?.text === text ? cut.shown : text;
}

/**
 * Keeps what the user looks at in place while the banner and the notice come
 * and go above a working page's sections. They stand at the top of the
 * page's scrolling area and stay in view there, over the page, while it is
 * scrolled. So a job that ends with the page scrolled down to its button (导出
 * 视频 at the page's foot) shows its notice where the user is, instead of
 * taking its room above the sections and pushing the button and its result
 * line out of the window; and a notice that goes moves nothing either.
 *
 * The page moves only where nothing else would do: not at all while it is not
 * scrolled (the messages then take their room above the sections, and
 * nothing is hidden), and just far enough to show the control the user last
 * used below the messages when they would cover it (a failing button at the
 * top of the view stays readable beside its banner).
 */
import { useEffect, type RefObject } from "react";

/** The vertical extent of a box in the window, in CSS px. */
export interface Span {
  top: number;
  bottom: number;
}

/** Room kept between the messages and a control brought out from under them. */
export const UNCOVER_MARGIN_PX = 8;

/**
 * How far the area must scroll (negative: up) so that `used` shows just below
 * `cover`, `margin` px clear; 0 when `cover` does not hide it. A control above
 * the cover (scrolled out of view) is not looked for.
 */
export function uncoverScroll(used: Span, cover: Span, margin = UNCOVER_MARGIN_PX): number {
  if (used.bottom <= cover.top || used.top >= cover.bottom + margin) return 0;
  return Math.floor(used.top - cover.bottom - margin);
}

/** What a click is taken to have used: the control around its target (a click elsewhere used none). */
const CONTROL = "button, input, select, textarea, a[href]";

const spanOf = (el: Element): Span => {
  const rect = el.getBoundingClientRect();
  return { top: rect.top, bottom: rect.bottom };
};

/**
 * Holds `sections` where the user sees them in the scrolling `area` whenever
 * the block of messages above them (`messages`) changes its size: a message
 * comes, goes or wraps anew. The size is seen after layout and before the
 * frame is drawn, so the page is never drawn moved.
 */
export function useKeptPlace(
  area: RefObject<HTMLElement | null>,
  sections: RefObject<HTMLElement | null>,
  messages: RefObject<HTMLElement | null>,
): void {
  useEffect(() => {
    const scroller = area.current;
    const content = sections.current;
    const block = messages.current;
    if (!scroller || !content || !block || typeof ResizeObserver === "undefined") return;
    /** The sections' top in the area's view, and whether the area was scrolled, when last seen. */
    let seen: { top: number; scrolled: boolean } | null = null;
    let used: Element | null = null;
    const viewTop = () =>
      content.getBoundingClientRect().top -
      scroller.getBoundingClientRect().top -
      scroller.clientTop;
    // Seen again at every scroll, by the user or by the engine (a page made
    // shorter at its foot is scrolled back by the engine): only a change of
    // the messages' size moves the sections without a scroll.
    const look = () => {
      seen = { top: viewTop(), scrolled: scroller.scrollTop > 0 };
    };
    const onClick = (event: Event) => {
      const target = event.target instanceof Element ? event.target : null;
      used = target?.closest(CONTROL) ?? null;
    };
    const onResize = () => {
      if (seen?.scrolled) {
        const moved = viewTop() - seen.top;
        if (moved !== 0) scroller.scrollTop += moved;
        if (used?.isConnected && !block.contains(used) && block.childElementCount > 0) {
          const by = uncoverScroll(spanOf(used), spanOf(block));
          if (by !== 0) scroller.scrollTop += by;
        }
      }
      look();
    };
    const observer = new ResizeObserver(onResize);
    observer.observe(block);
    scroller.addEventListener("scroll", look, { passive: true });
    scroller.addEventListener("click", onClick, true);
    return () => {
      observer.disconnect();
      scroller.removeEventListener("scroll", look);
      scroller.removeEventListener("click", onClick, true);
    };
  }, [area, sections, messages]);
}

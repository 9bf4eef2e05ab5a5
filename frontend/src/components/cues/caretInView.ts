/**
 * Keeps the caret of the cue being edited inside the visible part of the
 * list. The engine brings the caret into view as it handles a key, but the
 * text box grows only afterwards (autoGrow's layout effect, or field sizing at
 * the next layout), so a line added to a cue at the list's lower edge would
 * land below it and the user would type blind. After each change of the text
 * made in the focused box, and after a key that may move the caret to another
 * line, the list's own scroll container moves just enough to show the caret's
 * line, and the row's action bar under the box with it where both fit (so
 * that the split and merge buttons are at hand, also when the box is opened
 * at the list's lower edge); nothing else scrolls, the focus stays, and a
 * scroll by the user (the wheel, the scroll bar) is never answered.
 *
 * Cost per keystroke: one read of the box's and the list's rectangles after
 * autoGrow has set the height. While the text still fits, the layout autoGrow
 * forced is still valid and the read costs none; after a new height it lays
 * out what the frame would lay out anyway, only sooner. Only when the box or
 * its action bar is not wholly in view and the caret is not at the end of the
 * text is the caret's line looked for, in a hidden copy of the box (one small
 * layout more).
 */
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

/** The vertical extent of a rectangle in the window, in CSS px. */
export interface Span {
  top: number;
  bottom: number;
}

const inside = (span: Span, view: Span) => span.top >= view.top && span.bottom <= view.bottom;

/** The least scroll (positive: down) that shows `span` in `view`, `margin` px clear where that fits. */
function scrollToSpan(span: Span, view: Span, margin: number): number {
  const height = view.bottom - view.top;
  const room = span.bottom - span.top + 2 * margin <= height ? margin : 0;
  if (span.top < view.top || span.bottom - span.top > height) {
    return Math.floor(span.top - room - view.top);
  }
  return Math.ceil(span.bottom + room - view.bottom);
}

/**
 * How far the list must scroll (positive: down) so that the caret's `line`
 * shows inside `view`, `margin` px clear of its edge, with the least movement;
 * 0 when the box holding it is wholly in view or the line already shows. The
 * margin is left out where it does not fit, and a line taller than the view
 * shows its top.
 */
export function caretScrollBy(box: Span, line: Span, view: Span, margin = 0): number {
  const height = view.bottom - view.top;
  if (height < 1 || inside(box, view) || inside(line, view)) return 0;
  return scrollToSpan(line, view, margin);
}

/**
 * As `caretScrollBy`, and the row's action `bar` below the box shows too, so
 * that its split and merge buttons are at hand: the least movement that shows
 * the caret's line and the bar together. Where they do not fit together the
 * caret's line alone counts.
 */
export function editScrollBy(
  box: Span,
  line: Span,
  bar: Span | null,
  view: Span,
  margin = 0,
): number {
  const height = view.bottom - view.top;
  if (bar !== null && height >= 1) {
    const both = { top: line.top, bottom: Math.max(line.bottom, bar.bottom) };
    if (both.bottom - both.top <= height) {
      return inside(both, view) ? 0 : scrollToSpan(both, view, margin);
    }
  }
  return caretScrollBy(box, line, view, margin);
}

/** What the caret's line needs of the box's look, in px. */
export interface LineMetrics {
  lineHeight: number;
  /** The padding and the border below the last line. */
  bottomInset: number;
}

/**
 * The caret's line as a span of the window: `lineTop` px below the box's top
 * edge, or (null) the box's last line, which reaches down to the box's bottom
 * edge so that the whole box shows below the caret.
 */
export function caretLineSpan(box: Span, lineTop: number | null, metrics: LineMetrics): Span {
  const lastTop = box.bottom - metrics.bottomInset - metrics.lineHeight;
  if (lineTop === null || box.top + lineTop >= lastTop - 1) {
    return { top: lastTop, bottom: box.bottom };
  }
  const top = box.top + lineTop;
  return { top, bottom: top + metrics.lineHeight };
}

/**
 * Room kept between the caret's line and the list's edge once the list has to
 * move: the focus ring and the row's own padding show too.
 */
export const REVEAL_MARGIN_PX = 8;

const px = (value: string) => Number.parseFloat(value) || 0;

/** What the hidden copy takes from the text box, so that it breaks lines where the box does. */
const COPIED = [
  "boxSizing",
  "width",
  "paddingTop",
  "paddingRight",
  "paddingBottom",
  "paddingLeft",
  "borderTopWidth",
  "borderRightWidth",
  "borderBottomWidth",
  "borderLeftWidth",
  "fontFamily",
  "fontSize",
  "fontStyle",
  "fontWeight",
  "fontStretch",
  "fontVariant",
  "fontFeatureSettings",
  "letterSpacing",
  "wordSpacing",
  "lineHeight",
  "textIndent",
  "textTransform",
  "tabSize",
  "whiteSpace",
  "wordBreak",
  "overflowWrap",
  "direction",
] as const;

/** px from the box's top edge to the top of the line holding the text offset `caret`. */
function measuredLineTop(area: HTMLTextAreaElement, caret: number, style: CSSStyleDeclaration) {
  const doc = area.ownerDocument;
  const copy = doc.createElement("div");
  for (const name of COPIED) copy.style[name] = style[name];
  Object.assign(copy.style, {
    position: "absolute",
    top: "0",
    left: "-100000px",
    height: "auto",
    overflow: "hidden",
    visibility: "hidden",
    borderStyle: "solid",
  });
  copy.textContent = area.value.slice(0, caret);
  const mark = doc.createElement("span");
  mark.textContent = "\u200b";
  copy.append(mark);
  doc.body.append(copy);
  try {
    // The mark's own top sits inside its line by half the leading: count whole lines.
    const lineHeight = px(style.lineHeight);
    const below = mark.offsetTop - px(style.paddingTop);
    const line = lineHeight > 0 ? Math.max(0, Math.round(below / lineHeight)) : 0;
    return px(style.borderTopWidth) + px(style.paddingTop) + line * lineHeight;
  } finally {
    copy.remove();
  }
}

const spanOf = (el: Element): Span => {
  const rect = el.getBoundingClientRect();
  return { top: rect.top, bottom: rect.bottom };
};

/**
 * Scrolls `list` so that the caret of the focused `area` shows, and the row's
 * action `bar` (when there is one) with it; nothing when both are in view.
 */
export function revealCaret(
  area: HTMLTextAreaElement,
  list: HTMLElement,
  bar: HTMLElement | null = null,
): void {
  const box = spanOf(area);
  const barSpan = bar ? spanOf(bar) : null;
  const outer = list.getBoundingClientRect();
  const viewTop = outer.top + list.clientTop;
  const view = { top: viewTop, bottom: viewTop + list.clientHeight };
  const whole = barSpan ? { top: box.top, bottom: Math.max(box.bottom, barSpan.bottom) } : box;
  if (view.bottom - view.top < 1 || inside(whole, view)) return;
  const style = getComputedStyle(area);
  const caret = area.selectionDirection === "backward" ? area.selectionStart : area.selectionEnd;
  const lineTop = caret >= area.value.length ? null : measuredLineTop(area, caret, style);
  const metrics = {
    lineHeight: px(style.lineHeight),
    bottomInset: px(style.paddingBottom) + px(style.borderBottomWidth),
  };
  const line = caretLineSpan(box, lineTop, metrics);
  const by = editScrollBy(box, line, barSpan, view, REVEAL_MARGIN_PX);
  if (by !== 0) list.scrollTop += by;
}

/** Keys that may take the caret to another line without changing the text. */
const MOVES_CARET = new Set([
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "PageUp",
  "PageDown",
  "Home",
  "End",
]);

/**
 * Keeps the caret of the text area `ref`, and the action bar `barRef` under
 * it, inside the scroll container that `listSelector` finds around it; `text`
 * null means there is no text area. Called after useAutoGrow, so that its
 * layout effect has set the height.
 */
export function useCaretInView(
  ref: RefObject<HTMLTextAreaElement | null>,
  barRef: RefObject<HTMLElement | null>,
  text: string | null,
  listSelector: string,
): void {
  const open = text !== null;
  const shownFor = useRef<string | null>(null);
  useLayoutEffect(() => {
    const before = shownFor.current;
    shownFor.current = text;
    const area = ref.current;
    // Opening the box is no edit: the row shows it once it has the focus (`revealEditor`).
    if (text === null || before === null || before === text || !area) return;
    if (area.ownerDocument.activeElement !== area) return;
    const list = area.closest<HTMLElement>(listSelector);
    if (list) revealCaret(area, list, barRef.current);
  }, [ref, barRef, text, listSelector]);
  useEffect(() => {
    const area = ref.current;
    if (!open || !area) return;
    let frame = 0;
    // The caret has moved once the key's default action is done: looked at in
    // the next frame, once however many repeats a held key sends.
    const onKeyDown = (event: KeyboardEvent) => {
      if (!MOVES_CARET.has(event.key) || frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const list = area.closest<HTMLElement>(listSelector);
        if (list && area.ownerDocument.activeElement === area) {
          revealCaret(area, list, barRef.current);
        }
      });
    };
    area.addEventListener("keydown", onKeyDown);
    return () => {
      area.removeEventListener("keydown", onKeyDown);
      cancelAnimationFrame(frame);
    };
  }, [ref, barRef, open, listSelector]);
}

/**
 * Shows a text box just opened for editing with its action bar: a box opened
 * near the list's lower edge would leave its split and merge buttons below
 * it. Called once the box has the focus and its caret.
 */
export function revealEditor(
  area: HTMLTextAreaElement,
  bar: HTMLElement | null,
  listSelector: string,
): void {
  const list = area.closest<HTMLElement>(listSelector);
  if (list && bar) revealCaret(area, list, bar);
}

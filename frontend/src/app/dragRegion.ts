/** Which presses on a window drag region move the window and which double-click it. */

/** Controls inside a drag region keep their presses for themselves. */
export const NO_DRAG_SELECTOR =
  'button, a, input, select, textarea, [data-no-drag], [data-drag-region="false"]';

export type DragPressAction = "move" | "toggle-maximize" | null;

export interface DragPress {
  button: number;
  /** The click count of the press: 2 for the second press of a double click. */
  detail: number;
  target: EventTarget | null;
}

export function dragPressAction(press: DragPress, available: boolean): DragPressAction {
  if (press.button !== 0) return null;
  if (press.target instanceof Element && press.target.closest(NO_DRAG_SELECTOR)) return null;
  if (!available) return null;
  return press.detail === 2 ? "toggle-maximize" : "move";
}

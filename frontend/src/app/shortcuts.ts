/** The window's two keyboard shortcuts: Ctrl+B for the sidebar, Ctrl+Shift+B for the cue list. */

export type PanelToggle = "sidebar" | "cues";

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The panel a key press toggles on a page, or null when the press is not a shortcut there. */
export function panelShortcut(press: KeyPress, page: string): PanelToggle | null {
  if (!(press.ctrlKey || press.metaKey) || press.altKey) return null;
  if (press.key.toLowerCase() !== "b") return null;
  if (press.shiftKey) return page === "settings" ? null : "cues";
  return "sidebar";
}

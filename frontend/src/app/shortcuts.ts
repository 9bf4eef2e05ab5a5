/** The window's two keyboard shortcuts: Ctrl+B for the sidebar, Ctrl+Shift+B for the cue list. */
import { isComposing, type KeyChord } from "@/lib/keys";

export type PanelToggle = "sidebar" | "cues";

export type KeyPress = KeyChord;

/** The panel a key press toggles on a page, or null when the press is not a shortcut there. */
export function panelShortcut(press: KeyPress, page: string): PanelToggle | null {
  if (!(press.ctrlKey || press.metaKey) || press.altKey || isComposing(press)) return null;
  if (press.key.toLowerCase() !== "b") return null;
  if (press.shiftKey) return page === "settings" ? null : "cues";
  return "sidebar";
}

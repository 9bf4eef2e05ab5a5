/**
 * The colour theme's rules: which theme a stored value gives, what a toggle
 * gives, and how a theme is put on the document without animated transitions.
 */

export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "theme";
export const DEFAULT_THEME: Theme = "light";
export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

/** Stops every transition for the moment a theme is switched, so all colours change at once. */
export const NO_TRANSITIONS_CSS =
  "*,*::before,*::after{-webkit-transition:none!important;transition:none!important}";

/**
 * The theme of a stored value: "dark" and "light" as they are, "system" the
 * system's preference at this moment, anything else (or nothing) the default.
 */
export function themeFromStored(
  stored: string | null | undefined,
  prefersDark: () => boolean,
): Theme {
  if (stored === "dark" || stored === "light") return stored;
  if (stored === "system") return prefersDark() ? "dark" : "light";
  return DEFAULT_THEME;
}

/** "dark" becomes "light"; anything else becomes "dark". */
export function toggledTheme(theme: string): Theme {
  return theme === "dark" ? "light" : "dark";
}

/** Whether the system asks for a dark colour scheme right now. */
export function systemPrefersDark(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia(DARK_SCHEME_QUERY).matches;
  } catch {
    return false;
  }
}

/**
 * Puts the theme on the html element (class and colour scheme) with
 * transitions held off until two frames have been drawn.
 */
export function applyTheme(theme: Theme, doc: Document = document): void {
  const style = doc.createElement("style");
  style.appendChild(doc.createTextNode(NO_TRANSITIONS_CSS));
  doc.head.appendChild(style);
  const root = doc.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(theme);
  root.style.colorScheme = theme;
  // Reading a computed style makes the engine apply the new colours now,
  // while the transitions are still off.
  void window.getComputedStyle(doc.body).opacity;
  const remove = () => style.remove();
  if (typeof window.requestAnimationFrame === "function") {
    window.requestAnimationFrame(() => window.requestAnimationFrame(remove));
  } else {
    setTimeout(remove, 0);
  }
}

/**
 * The colour theme's rules: the user's choice (light, dark, or the system's
 * style, followed while the window is open), the theme it gives, what the
 * title bar's switch turns it into, and how a theme is put on the document
 * without animated transitions.
 */

export type Theme = "light" | "dark";
export type ThemeChoice = Theme | "system";

export const THEME_STORAGE_KEY = "theme";
/** A new user's choice: the desktop's own style. */
export const DEFAULT_THEME_CHOICE: ThemeChoice = "system";
export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

/** Stops every transition for the moment a theme is switched, so all colours change at once. */
export const NO_TRANSITIONS_CSS =
  "*,*::before,*::after{-webkit-transition:none!important;transition:none!important}";

/** The choice a stored value names: "dark", "light" and "system" as they are, anything else (or nothing) the default. */
export function choiceFromStored(stored: string | null | undefined): ThemeChoice {
  return stored === "dark" || stored === "light" || stored === "system"
    ? stored
    : DEFAULT_THEME_CHOICE;
}

/** The theme of a choice: "system" is the system's preference (`prefersDark`) at this moment. */
export function themeOf(choice: ThemeChoice, prefersDark: () => boolean): Theme {
  if (choice === "system") return prefersDark() ? "dark" : "light";
  return choice;
}

/** The theme of a stored value, as the page starts with it. */
export function themeFromStored(
  stored: string | null | undefined,
  prefersDark: () => boolean,
): Theme {
  return themeOf(choiceFromStored(stored), prefersDark);
}

/** The title bar's switch goes round: the system's style, light, dark, the system's style again. */
export function nextChoice(choice: ThemeChoice): ThemeChoice {
  if (choice === "system") return "light";
  return choice === "light" ? "dark" : "system";
}

/** The switch's label (its accessible name and tooltip): what a click turns the choice into. */
export function themeSwitchLabel(choice: ThemeChoice): string {
  const next = nextChoice(choice);
  if (next === "system") return "切换为跟随系统";
  return next === "dark" ? "切换为深色" : "切换为浅色";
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

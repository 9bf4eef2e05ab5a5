/**
 * The colour theme of the page: the user's choice kept in local storage, the
 * theme it gives put on the html element, and the system's style followed
 * while the window is open when that is the choice.
 */
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useState,
  type ReactNode,
} from "react";

import {
  applyTheme,
  choiceFromStored,
  DARK_SCHEME_QUERY,
  nextChoice,
  systemPrefersDark,
  THEME_STORAGE_KEY,
  themeOf,
  type Theme,
  type ThemeChoice,
} from "./theme";

export interface ThemeValue {
  /** The theme shown. */
  theme: Theme;
  /** What the user chose: a theme, or the system's style. */
  choice: ThemeChoice;
  setTheme(choice: ThemeChoice): void;
  /** The title bar's switch: the next choice round. */
  toggleTheme(): void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readStored(storage: Storage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeStored(storage: Storage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch (error) {
    console.warn("[theme] 无法保存主题:", error);
  }
}

/** Whether the system prefers dark now, kept up to date as the desktop's style changes. */
function useSystemDark(): boolean {
  const [dark, setDark] = useState(systemPrefersDark);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_SCHEME_QUERY);
    const follow = () => setDark(query.matches);
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);
  return dark;
}

export interface ThemeProviderProps {
  children?: ReactNode;
  storageKey?: string;
}

export function ThemeProvider({ children, storageKey = THEME_STORAGE_KEY }: ThemeProviderProps) {
  const [storage] = useState(pageStorage);
  const [choice, setChoice] = useState<ThemeChoice>(() =>
    choiceFromStored(readStored(storage, storageKey)),
  );
  const systemDark = useSystemDark();
  const theme = themeOf(choice, () => systemDark);

  // Before the first paint, so the page never shows in the wrong colours.
  useLayoutEffect(() => {
    applyTheme(theme);
  }, [theme]);

  // Another document of this origin changed the stored theme.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== storageKey || event.storageArea !== storage) return;
      setChoice(choiceFromStored(event.newValue));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [storage, storageKey]);

  const setTheme = useCallback(
    (next: ThemeChoice) => {
      writeStored(storage, storageKey, next);
      setChoice(next);
    },
    [storage, storageKey],
  );
  const toggleTheme = useCallback(() => setTheme(nextChoice(choice)), [setTheme, choice]);

  const value = useMemo(
    () => ({ theme, choice, setTheme, toggleTheme }),
    [theme, choice, setTheme, toggleTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme 必须在 <ThemeProvider> 内部使用");
  return value;
}

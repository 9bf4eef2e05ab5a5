/** The colour theme of the page: kept in local storage and put on the html element. */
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
  systemPrefersDark,
  THEME_STORAGE_KEY,
  themeFromStored,
  toggledTheme,
  type Theme,
} from "./theme";

export interface ThemeValue {
  theme: Theme;
  setTheme(theme: Theme): void;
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

export interface ThemeProviderProps {
  children?: ReactNode;
  storageKey?: string;
}

export function ThemeProvider({ children, storageKey = THEME_STORAGE_KEY }: ThemeProviderProps) {
  const [storage] = useState(pageStorage);
  const [theme, setThemeState] = useState<Theme>(() =>
    themeFromStored(readStored(storage, storageKey), systemPrefersDark),
  );

  // Before the first paint, so the page never shows in the wrong colours.
  useLayoutEffect(() => {
    applyTheme(theme);
  }, [theme]);

  // Another document of this origin changed the stored theme.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== storageKey || event.storageArea !== storage) return;
      setThemeState(themeFromStored(event.newValue, systemPrefersDark));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [storage, storageKey]);

  const setTheme = useCallback(
    (next: Theme) => {
      writeStored(storage, storageKey, next);
      setThemeState(next);
    },
    [storage, storageKey],
  );
  const toggleTheme = useCallback(() => setTheme(toggledTheme(theme)), [setTheme, theme]);

  const value = useMemo(() => ({ theme, setTheme, toggleTheme }), [theme, setTheme, toggleTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme 必须在 <ThemeProvider> 内部使用");
  return value;
}

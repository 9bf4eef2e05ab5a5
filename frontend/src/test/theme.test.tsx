import { act, render, renderHook } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { nextChoice, NO_TRANSITIONS_CSS, themeFromStored, themeSwitchLabel } from "@/app/theme";
import { ThemeProvider, useTheme, type ThemeValue } from "@/app/ThemeProvider";

function renderTheme(): { current: ThemeValue } {
  const ref = { current: null as unknown as ThemeValue };
  function Probe() {
    ref.current = useTheme();
    return null;
  }
  render(
    <ThemeProvider>
      <Probe />
    </ThemeProvider>,
  );
  return ref;
}

/** A system whose style is dark or not; answers a way to change it while the page runs. */
function mockSystemDark(dark: boolean) {
  let systemDark = dark;
  const listeners = new Set<() => void>();
  vi.stubGlobal(
    "matchMedia",
    vi.fn((query: string) => ({
      get matches() {
        return systemDark && query === "(prefers-color-scheme: dark)";
      },
      media: query,
      addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
    })),
  );
  return (next: boolean) => {
    systemDark = next;
    act(() => listeners.forEach((listener) => listener()));
  };
}

const html = () => document.documentElement;
const transitionStyles = () =>
  [...document.head.querySelectorAll("style")].filter((s) => s.textContent === NO_TRANSITIONS_CSS);

beforeEach(() => {
  window.localStorage.clear();
  transitionStyles().forEach((s) => s.remove());
  html().className = "";
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the theme", () => {
  it("follows the system's style on a first start, as class and colour scheme of the html element, also when it changes", () => {
    const setSystemDark = mockSystemDark(true);
    const theme = renderTheme();
    expect([theme.current.choice, theme.current.theme]).toEqual(["system", "dark"]);
    expect(html()).toHaveClass("dark");
    expect(html()).not.toHaveClass("light");
    expect(html().style.colorScheme).toBe("dark");
    setSystemDark(false);
    expect(theme.current.theme).toBe("light");
    expect(html()).toHaveClass("light");
    expect(window.localStorage.getItem("theme")).toBeNull();
  });

  it("goes round the choices from the switch, storing each, and holds a chosen theme whatever the system does", () => {
    const setSystemDark = mockSystemDark(true);
    window.localStorage.setItem("theme", "system");
    const theme = renderTheme();
    expect(theme.current.theme).toBe("dark");
    act(() => theme.current.toggleTheme());
    expect(window.localStorage.getItem("theme")).toBe("light");
    expect(html()).toHaveClass("light");
    expect(html()).not.toHaveClass("dark");
    setSystemDark(false);
    setSystemDark(true);
    expect(theme.current.theme).toBe("light");
    act(() => theme.current.toggleTheme());
    expect(window.localStorage.getItem("theme")).toBe("dark");
    expect(html()).toHaveClass("dark");
    act(() => theme.current.toggleTheme());
    expect([window.localStorage.getItem("theme"), theme.current.theme]).toEqual(["system", "dark"]);
    act(() => theme.current.setTheme("light"));
    expect(window.localStorage.getItem("theme")).toBe("light");
    expect(html()).toHaveClass("light");
  });

  it("holds transitions off for two frames while switching", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    const theme = renderTheme();
    frames.splice(0).forEach((cb) => cb(0));
    frames.splice(0).forEach((cb) => cb(0));
    expect(transitionStyles()).toHaveLength(0);

    act(() => theme.current.setTheme("dark"));
    expect(transitionStyles()).toHaveLength(1);
    frames.splice(0).forEach((cb) => cb(0));
    expect(transitionStyles()).toHaveLength(1);
    frames.splice(0).forEach((cb) => cb(0));
    expect(transitionStyles()).toHaveLength(0);
  });

  it("takes a change made by another document of the page's origin", () => {
    mockSystemDark(false);
    const theme = renderTheme();
    const change = (key: string, newValue: string | null) =>
      act(() => {
        window.dispatchEvent(
          new StorageEvent("storage", { key, newValue, storageArea: window.localStorage }),
        );
      });
    change("theme", "dark");
    expect(theme.current.theme).toBe("dark");
    change("other", "light");
    expect(theme.current.theme).toBe("dark");
    change("theme", "system");
    expect(theme.current.theme).toBe("light");
    change("theme", "dark");
    change("theme", null);
    expect([theme.current.choice, theme.current.theme]).toEqual(["system", "light"]);
  });

  it("refuses to be used outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow("useTheme 必须在 <ThemeProvider> 内部使用");
  });
});

// public/theme-start.js sets the theme before the page's first frame; the
// provider must then find the document exactly as it would leave it.
describe("the theme set before the first frame", () => {
  const source = readFileSync(resolve(__dirname, "../../public/theme-start.js"), "utf8");
  const runStartScript = () => new Function(source)();

  it.each([
    ["dark", false],
    ["light", true],
    ["system", true],
    ["system", false],
    [null, true],
    ["Dark", true],
    ["", false],
  ])("stored %j with a dark system %j gives the provider's theme", (stored, systemDark) => {
    mockSystemDark(systemDark);
    if (stored !== null) window.localStorage.setItem("theme", stored);
    html().className = "light dark";
    runStartScript();
    const early = { className: html().className, scheme: html().style.colorScheme };
    const expected = themeFromStored(stored, () => systemDark);
    expect(early).toEqual({ className: expected, scheme: expected });
    renderTheme();
    expect({ className: html().className, scheme: html().style.colorScheme }).toEqual(early);
  });

  it("falls back to the system's style when local storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    runStartScript();
    expect(html().className).toBe("light");
    expect(html().style.colorScheme).toBe("light");
  });
});

describe("theme rules", () => {
  it.each([
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
    // Nothing usable stored (a new user): the system's style.
    ["Dark", true, "dark"],
    ["", false, "light"],
    [null, true, "dark"],
    ['"dark"', false, "light"],
  ] as const)("stored %j with a dark system %s gives %s", (stored, dark, theme) => {
    expect(themeFromStored(stored, () => dark)).toBe(theme);
  });

  it("asks the system only for the system's style", () => {
    let asked = 0;
    const prefersDark = () => {
      asked += 1;
      return true;
    };
    themeFromStored("dark", prefersDark);
    themeFromStored("light", prefersDark);
    expect(asked).toBe(0);
    themeFromStored("system", prefersDark);
    expect(asked).toBe(1);
  });

  it.each([
    ["system", "light", "切换为浅色"],
    ["light", "dark", "切换为深色"],
    ["dark", "system", "切换为跟随系统"],
  ] as const)("the switch turns %s into %s, and says so", (from, to, label) => {
    expect(nextChoice(from)).toBe(to);
    expect(themeSwitchLabel(from)).toBe(label);
  });
});

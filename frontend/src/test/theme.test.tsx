import { act, render, renderHook } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { NO_TRANSITIONS_CSS, themeFromStored } from "@/app/theme";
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

function mockSystemDark(dark: boolean) {
  vi.stubGlobal(
    "matchMedia",
    vi.fn((query: string) => ({
      matches: dark && query === "(prefers-color-scheme: dark)",
      media: query,
      addEventListener: () => {},
      removeEventListener: () => {},
    })),
  );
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
  it("starts light on a first start, as class and colour scheme of the html element", () => {
    mockSystemDark(true);
    const theme = renderTheme();
    expect(theme.current.theme).toBe("light");
    expect(html()).toHaveClass("light");
    expect(html()).not.toHaveClass("dark");
    expect(html().style.colorScheme).toBe("light");
  });

  it("follows a stored system preference at start and stores the toggled value", () => {
    mockSystemDark(true);
    window.localStorage.setItem("theme", "system");
    const theme = renderTheme();
    expect(theme.current.theme).toBe("dark");
    expect(html()).toHaveClass("dark");
    act(() => theme.current.toggleTheme());
    expect(window.localStorage.getItem("theme")).toBe("light");
    expect(html()).toHaveClass("light");
    expect(html()).not.toHaveClass("dark");
    act(() => theme.current.setTheme("dark"));
    expect(window.localStorage.getItem("theme")).toBe("dark");
    expect(html()).toHaveClass("dark");
  });

  it("holds transitions off for two frames while switching", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    const theme = renderTheme();
    frames.splice(0).forEach((cb) => cb(0));
    frames.splice(0).forEach((cb) => cb(0));
    expect(transitionStyles()).toHaveLength(0);

    act(() => theme.current.toggleTheme());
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
    expect(theme.current.theme).toBe("light");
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

  it("falls back to light when local storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    runStartScript();
    expect(html().className).toBe("light");
    expect(html().style.colorScheme).toBe("light");
  });
});

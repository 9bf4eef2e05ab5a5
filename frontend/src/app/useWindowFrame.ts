/** The desktop window as the shell sees it: whether there is one, whether it is maximised, and its operations. */
import { useEffect, useState } from "react";

import { currentWindow, isDesktop, withCurrentWindow } from "@/lib/bridge";
import type { ResizeDirection } from "@/lib/host";

/** True inside the desktop window; evaluated once per mount. */
export function useDesktopAvailable(): boolean {
  const [available] = useState(isDesktop);
  return available;
}

/**
 * Whether the window is maximised: asked once at mount and again after every
 * resize of the window. Late answers and failed queries are ignored.
 */
export function useWindowMaximized(available: boolean): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const win = available ? currentWindow() : null;
    if (!win) return;
    let alive = true;
    const ask = () => {
      win.isMaximized().then(
        (value) => {
          if (alive) setMaximized(value === true);
        },
        () => {},
      );
    };
    ask();
    let unlisten: (() => void) | null = null;
    try {
      unlisten = win.onResized(ask);
    } catch {
      unlisten = null;
    }
    return () => {
      alive = false;
      try {
        unlisten?.();
      } catch {
        // the window is going away with the page
      }
    };
  }, [available]);
  return maximized;
}

export const windowOps = {
  minimize: () => withCurrentWindow((w) => w.minimize()),
  toggleMaximize: () => withCurrentWindow((w) => w.toggleMaximize()),
  close: () => withCurrentWindow((w) => w.close()),
  startResize: (direction: ResizeDirection) =>
    withCurrentWindow((w) => w.startResizeDragging(direction)),
};

/** Starts the system's move drag; a failure is not reported. */
export function startWindowDrag(): void {
  const win = currentWindow();
  win?.startDragging().catch(() => {});
}

/**
 * The three panels' state: the stored widths, collapsing and expanding the
 * side panels, and putting the cue list away off the studio page.
 */
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import {
  usePanelRef,
  type Layout,
  type LayoutChangedMeta,
  type PanelImperativeHandle,
  type PanelSize,
} from "react-resizable-panels";

import {
  COLLAPSED_BELOW_PX,
  cuePanelOnPageChange,
  LAYOUT_STORAGE_KEY,
  parseStoredLayout,
  storedLayoutText,
  type CueMemory,
  type PanelLayout,
} from "./layout";

function readStoredLayout(): PanelLayout | null {
  try {
    return parseStoredLayout(window.localStorage.getItem(LAYOUT_STORAGE_KEY));
  } catch {
    return null;
  }
}

function writeStoredLayout(text: string): void {
  try {
    if (window.localStorage.getItem(LAYOUT_STORAGE_KEY) !== text) {
      window.localStorage.setItem(LAYOUT_STORAGE_KEY, text);
    }
  } catch (error) {
    console.warn("[layout] 无法保存面板布局:", error);
  }
}

function isOpen(panel: PanelImperativeHandle): boolean {
  return panel.getSize().inPixels >= COLLAPSED_BELOW_PX;
}

function toggle(ref: RefObject<PanelImperativeHandle | null>): void {
  const panel = ref.current;
  if (!panel) return;
  if (isOpen(panel)) panel.collapse();
  else panel.expand();
}

export interface PanelLayoutState {
  initialLayout: PanelLayout | undefined;
  sidebarRef: RefObject<PanelImperativeHandle | null>;
  cuesRef: RefObject<PanelImperativeHandle | null>;
  sidebarCollapsed: boolean;
  cuesCollapsed: boolean;
  onSidebarResize(size: PanelSize): void;
  onCuesResize(size: PanelSize): void;
  onLayoutChanged(layout: Layout, meta: LayoutChangedMeta): void;
  toggleSidebar(): void;
  toggleCues(): void;
}

export function usePanelLayout(page: string): PanelLayoutState {
  const [initialLayout] = useState(() => readStoredLayout() ?? undefined);
  const sidebarRef = usePanelRef();
  const cuesRef = usePanelRef();
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  const [cuesCollapsed, setCuesCollapsed] = useState(false);

  const pageRef = useRef(page);
  const previousPage = useRef(page);
  const cueMemory = useRef<CueMemory>(null);

  // Before the screen is painted, so the cue list never flashes on another page.
  useLayoutEffect(() => {
    const from = previousPage.current;
    previousPage.current = page;
    pageRef.current = page;
    const cues = cuesRef.current;
    if (from === page || !cues) return;
    const step = cuePanelOnPageChange(from, page, cueMemory.current, isOpen(cues));
    cueMemory.current = step.memory;
    if (step.action === "collapse") cues.collapse();
    else if (step.action === "expand") cues.expand();
  }, [page, cuesRef]);

  const onLayoutChanged = useCallback((layout: Layout, meta: LayoutChangedMeta) => {
    // Widths changed elsewhere are kept until a change completes on the studio page.
    if (pageRef.current !== "studio") return;
    writeStoredLayout(storedLayoutText(meta.requestedLayout ?? layout));
  }, []);

  return {
    initialLayout,
    sidebarRef,
    cuesRef,
    sidebarCollapsed,
    cuesCollapsed,
    onSidebarResize: useCallback(
      (size: PanelSize) => setSidebarCollapsed(size.inPixels < COLLAPSED_BELOW_PX),
      [],
    ),
    onCuesResize: useCallback(
      (size: PanelSize) => setCuesCollapsed(size.inPixels < COLLAPSED_BELOW_PX),
      [],
    ),
    onLayoutChanged,
    toggleSidebar: useCallback(() => toggle(sidebarRef), [sidebarRef]),
    toggleCues: useCallback(() => toggle(cuesRef), [cuesRef]),
  };
}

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
} from "react-resizable-panels";

import {
  COLLAPSED_BELOW_PX,
  cuePanelOnPageChange,
  PANEL_LIMITS,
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

type SidePanel = "sidebar" | "cues";

export interface PanelLayoutState {
  initialLayout: PanelLayout | undefined;
  groupRef: RefObject<HTMLDivElement | null>;
  sidebarRef: RefObject<PanelImperativeHandle | null>;
  cuesRef: RefObject<PanelImperativeHandle | null>;
  sidebarCollapsed: boolean;
  cuesCollapsed: boolean;
  onLayoutChange(layout: Layout): void;
  onLayoutChanged(layout: Layout, meta: LayoutChangedMeta): void;
  toggleSidebar(): void;
  toggleCues(): void;
}

export function usePanelLayout(page: string): PanelLayoutState {
  const [initialLayout] = useState(() => readStoredLayout() ?? undefined);
  const groupRef = useRef<HTMLDivElement | null>(null);
  const sidebarRef = usePanelRef();
  const cuesRef = usePanelRef();
  const [collapsed, setCollapsed] = useState<Record<SidePanel, boolean>>(() => ({
    sidebar: initialLayout?.sidebar === 0,
    cues: initialLayout?.cues === 0,
  }));
  // Whether a side panel has been open since the page started: the panel
  // component expands a panel to its last width only when it has seen one.
  const seenOpen = useRef<Record<SidePanel, boolean>>({ sidebar: false, cues: false });

  const pageRef = useRef(page);
  const previousPage = useRef(page);
  const cueMemory = useRef<CueMemory>(null);

  const expand = useCallback((id: SidePanel, panel: PanelImperativeHandle) => {
    if (seenOpen.current[id]) panel.expand();
    else panel.resize(`${PANEL_LIMITS[id].defaultSize}px`);
  }, []);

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
    else if (step.action === "expand") expand("cues", cues);
  }, [page, cuesRef, expand]);

  const onLayoutChange = useCallback((layout: Layout) => {
    const width = groupRef.current?.getBoundingClientRect().width ?? 0;
    const narrow = (id: SidePanel) => ((layout[id] ?? 0) / 100) * width < COLLAPSED_BELOW_PX;
    const next = { sidebar: narrow("sidebar"), cues: narrow("cues") };
    if (!next.sidebar) seenOpen.current.sidebar = true;
    if (!next.cues) seenOpen.current.cues = true;
    setCollapsed((current) =>
      current.sidebar === next.sidebar && current.cues === next.cues ? current : next,
    );
  }, []);

  const onLayoutChanged = useCallback((layout: Layout, meta: LayoutChangedMeta) => {
    // Widths changed elsewhere are kept until a change completes on the studio page.
    if (pageRef.current !== "studio") return;
    writeStoredLayout(storedLayoutText(meta.requestedLayout ?? layout));
  }, []);

  const toggle = useCallback(
    (id: SidePanel, ref: RefObject<PanelImperativeHandle | null>) => {
      const panel = ref.current;
      if (!panel) return;
      if (isOpen(panel)) panel.collapse();
      else expand(id, panel);
    },
    [expand],
  );

  return {
    initialLayout,
    groupRef,
    sidebarRef,
    cuesRef,
    sidebarCollapsed: collapsed.sidebar,
    cuesCollapsed: collapsed.cues,
    onLayoutChange,
    onLayoutChanged,
    toggleSidebar: useCallback(() => toggle("sidebar", sidebarRef), [toggle, sidebarRef]),
    toggleCues: useCallback(() => toggle("cues", cuesRef), [toggle, cuesRef]),
  };
}

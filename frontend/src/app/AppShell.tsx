import { useEffect } from "react";
import { Group, Panel, Separator } from "react-resizable-panels";

import { TooltipProvider } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

import { CloseQuestionDialog } from "./CloseQuestionDialog";
import { EncodingDialog } from "./EncodingDialog";
import { DropZone } from "./DropZone";
import { PANEL_LIMITS } from "./layout";
import { OutputQuestionDialog } from "./OutputQuestionDialog";
import { PageRouter } from "./PageRouter";
import { CUE_LIST_PANEL } from "./pages";
import { useShellNavigation } from "./shellState";
import { panelShortcut } from "./shortcuts";
import { SidebarNav } from "./SidebarNav";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { usePanelLayout } from "./usePanelLayout";
import { useDesktopAvailable, useWindowMaximized } from "./useWindowFrame";
import { WindowResizeEdges } from "./WindowResizeEdges";

const px = (value: number) => `${value}px`;

/** Where the browser's own context menu still makes sense: text the user edits. */
const EDITABLE_SELECTOR = 'input, textarea, [contenteditable="true"]';

function PanelSeparator({ disabled = false }: { disabled?: boolean }) {
  return (
    <Separator
      disabled={disabled}
      disableDoubleClick
      className={cn(
        "group/separator relative z-10 w-0 outline-none",
        disabled && "pointer-events-none",
      )}
    >
      <div className="absolute inset-y-0 -left-0.5 w-1 transition-colors group-data-[separator=hover]/separator:bg-border/80 group-data-[separator=active]/separator:bg-ring group-data-[separator=focus]/separator:bg-ring" />
    </Separator>
  );
}

/** The whole window: title bar, the three panels and the status bar, with the resize edges over them. */
export function AppShell() {
  const available = useDesktopAvailable();
  const maximized = useWindowMaximized(available);
  const { page } = useShellNavigation();
  const panels = usePanelLayout(page);
  const CueList = CUE_LIST_PANEL;

  // One listener for the two shortcuts; it also acts while a text field has the caret.
  const { toggleSidebar, toggleCues } = panels;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const target = panelShortcut(event, page);
      if (!target) return;
      event.preventDefault();
      if (target === "sidebar") toggleSidebar();
      else toggleCues();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [page, toggleSidebar, toggleCues]);

  useEffect(() => {
    if (!available) return;
    const onContextMenu = (event: MouseEvent) => {
      const target = event.target;
      if (target instanceof Element && target.closest(EDITABLE_SELECTOR)) return;
      event.preventDefault();
    };
    document.addEventListener("contextmenu", onContextMenu);
    return () => document.removeEventListener("contextmenu", onContextMenu);
  }, [available]);

  return (
    <TooltipProvider delayDuration={0}>
      <div className="app-shell flex h-full w-full flex-col overflow-hidden bg-background text-foreground">
        <TitleBar
          available={available}
          maximized={maximized}
          page={page}
          sidebarCollapsed={panels.sidebarCollapsed}
          cuesCollapsed={panels.cuesCollapsed}
          toggleSidebar={panels.toggleSidebar}
          toggleCues={panels.toggleCues}
        />
        <Group
          id="app-panels"
          orientation="horizontal"
          elementRef={panels.groupRef}
          defaultLayout={panels.initialLayout}
          onLayoutChange={panels.onLayoutChange}
          onLayoutChanged={panels.onLayoutChanged}
          className="min-h-0 flex-1"
        >
          <Panel
            id="sidebar"
            panelRef={panels.sidebarRef}
            defaultSize={px(PANEL_LIMITS.sidebar.defaultSize)}
            minSize={px(PANEL_LIMITS.sidebar.minSize)}
            maxSize={px(PANEL_LIMITS.sidebar.maxSize)}
            collapsible
            collapsedSize={0}
            className="h-full border-r border-sidebar-border bg-sidebar"
          >
            <div className="h-full" inert={panels.sidebarCollapsed}>
              <SidebarNav />
            </div>
          </Panel>
          <PanelSeparator />
          <Panel id="main" minSize={px(PANEL_LIMITS.main.minSize)} className="h-full">
            <PageRouter />
          </Panel>
          <PanelSeparator disabled={page !== "studio"} />
          <Panel
            id="cues"
            panelRef={panels.cuesRef}
            defaultSize={px(PANEL_LIMITS.cues.defaultSize)}
            minSize={px(PANEL_LIMITS.cues.minSize)}
            maxSize={px(PANEL_LIMITS.cues.maxSize)}
            collapsible
            collapsedSize={0}
            className="h-full border-l border-sidebar-border bg-sidebar"
          >
            <div className="h-full" inert={panels.cuesCollapsed} data-slot="cue-list-panel">
              {CueList ? <CueList /> : null}
            </div>
          </Panel>
        </Group>
        <StatusBar />
      </div>
      <OutputQuestionDialog />
      <CloseQuestionDialog />
      <EncodingDialog />
      {available && !maximized && <WindowResizeEdges />}
      {available && <DropZone />}
    </TooltipProvider>
  );
}

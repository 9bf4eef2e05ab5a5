import { Monitor, Moon, PanelLeft, PanelRight, Sun } from "lucide-react";
import type { ReactNode } from "react";

import { Button } from "@/components/ui/button";
import { Tip } from "@/components/ui/tooltip";

import { AppLogo } from "./AppLogo";
import { AppMenuBar } from "./AppMenuBar";
import { DragRegion } from "./DragRegion";
import { nextChoice, themeSwitchLabel } from "./theme";
import { useTheme } from "./ThemeProvider";
import { WindowControls } from "./WindowControls";

export const APP_TITLE = "视频字幕";

/** The theme switch: each click the next choice round, its icon and label that choice. */
function ThemeToggleButton() {
  const { choice, toggleTheme } = useTheme();
  const label = themeSwitchLabel(choice);
  const next = nextChoice(choice);
  return (
    <Tip text={label} side="bottom">
      <Button
        variant="ghost"
        aria-label={label}
        className="h-10 w-11 rounded-none"
        onClick={toggleTheme}
      >
        {next === "light" ? <Sun /> : next === "dark" ? <Moon /> : <Monitor />}
      </Button>
    </Tip>
  );
}

function PanelSwitch({
  label,
  shortcut,
  icon,
  onToggle,
}: {
  label: string;
  shortcut: string;
  icon: ReactNode;
  onToggle(): void;
}) {
  return (
    <Tip text={`${label} (${shortcut})`} side="bottom">
      <Button variant="ghost" size="icon-sm" aria-label={label} onClick={onToggle}>
        {icon}
      </Button>
    </Tip>
  );
}

export interface TitleBarProps {
  available: boolean;
  maximized: boolean;
  page: string;
  sidebarCollapsed: boolean;
  cuesCollapsed: boolean;
  toggleSidebar(): void;
  toggleCues(): void;
}

/** The window's 40 px title bar: mark, menus, title, switches and the window buttons. */
export function TitleBar({
  available,
  maximized,
  page,
  sidebarCollapsed,
  cuesCollapsed,
  toggleSidebar,
  toggleCues,
}: TitleBarProps) {
  return (
    <header className="flex h-10 shrink-0 items-stretch border-b border-border bg-background">
      <Tip text={APP_TITLE} side="bottom">
        <DragRegion available={available} className="flex shrink-0 items-center pr-1 pl-3">
          <AppLogo />
        </DragRegion>
      </Tip>
      <div className="ml-1 mr-2 flex shrink-0 items-center">
        <AppMenuBar toggleSidebar={toggleSidebar} toggleCues={toggleCues} />
      </div>
      <DragRegion available={available} className="flex flex-1 items-center justify-center px-2">
        <span className="truncate text-xs text-muted-foreground">{APP_TITLE}</span>
      </DragRegion>
      <div className="flex shrink-0 items-center" data-no-drag>
        <ThemeToggleButton />
        <PanelSwitch
          label={sidebarCollapsed ? "展开侧边栏" : "折叠侧边栏"}
          shortcut="Ctrl+B"
          icon={<PanelLeft />}
          onToggle={toggleSidebar}
        />
        {page === "studio" && (
          <PanelSwitch
            label={cuesCollapsed ? "展开字幕列表" : "折叠字幕列表"}
            shortcut="Ctrl+Shift+B"
            icon={<PanelRight />}
            onToggle={toggleCues}
          />
        )}
      </div>
      {available && <WindowControls maximized={maximized} />}
    </header>
  );
}

import * as Collapsible from "@radix-ui/react-collapsible";
import {
  AudioLines,
  Captions,
  ChevronRight,
  Clapperboard,
  ListVideo,
  Settings,
} from "lucide-react";
import { useState, type ReactNode } from "react";

import { cn } from "@/lib/utils";

import { useShellNavigation, type SettingsSection, type StudioPage } from "./shellState";
import { SystemResourcePanel } from "./SystemResourcePanel";

const PAGES: readonly { page: StudioPage; label: string; icon: ReactNode }[] = [
  { page: "studio", label: "视频配音", icon: <Clapperboard /> },
  { page: "captions", label: "视频提取字幕", icon: <Captions /> },
  { page: "speech", label: "文本转语音", icon: <AudioLines /> },
  { page: "batch", label: "批量处理", icon: <ListVideo /> },
];

const SECTIONS: readonly { section: SettingsSection; label: string }[] = [
  { section: "general", label: "通用" },
  { section: "tools", label: "组件" },
  { section: "voice", label: "语音模型" },
  { section: "account", label: "账户" },
];

const entry =
  "flex w-full min-w-0 items-center gap-2 rounded-md px-2 text-left text-sm text-sidebar-foreground outline-none select-none hover:bg-sidebar-accent hover:text-sidebar-accent-foreground focus-visible:ring-[3px] focus-visible:ring-sidebar-ring/50 [&_svg]:size-4 [&_svg]:shrink-0";
const current = "bg-sidebar-accent font-medium text-sidebar-accent-foreground";

/** The sidebar: the working pages, the settings group and the system figures. */
export function SidebarNav() {
  const { page, settingsSection, setPage, openSettings } = useShellNavigation();
  const [settingsOpen, setSettingsOpen] = useState(true);

  return (
    <nav
      aria-label="导航"
      className="flex h-full min-h-0 flex-col bg-sidebar text-sidebar-foreground"
    >
      <div className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto p-3">
        {PAGES.map((p) => (
          <button
            key={p.page}
            type="button"
            aria-current={page === p.page ? "page" : undefined}
            className={cn(entry, "h-8", page === p.page && current)}
            onClick={() => setPage(p.page)}
          >
            {p.icon}
            <span className="truncate">{p.label}</span>
          </button>
        ))}
        <Collapsible.Root open={settingsOpen} onOpenChange={setSettingsOpen}>
          <Collapsible.Trigger className={cn(entry, "group h-8")}>
            <Settings />
            <span className="truncate">设置</span>
            <ChevronRight className="ml-auto transition-transform group-data-[state=open]:rotate-90" />
          </Collapsible.Trigger>
          <Collapsible.Content className="mt-1 ml-[15px] flex flex-col gap-1 border-l border-sidebar-border pl-2">
            {SECTIONS.map((s) => {
              const shown = page === "settings" && settingsSection === s.section;
              return (
                <button
                  key={s.section}
                  type="button"
                  aria-current={shown ? "page" : undefined}
                  className={cn(entry, "h-7", shown && current)}
                  onClick={() => openSettings(s.section)}
                >
                  <span className="truncate">{s.label}</span>
                </button>
              );
            })}
          </Collapsible.Content>
        </Collapsible.Root>
      </div>
      <SystemResourcePanel />
    </nav>
  );
}

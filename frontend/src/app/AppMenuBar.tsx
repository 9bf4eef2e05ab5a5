import { useEffect, useEffectEvent, useRef, useState } from "react";

import {
  Menubar,
  MenubarContent,
  MenubarItem,
  MenubarMenu,
  MenubarSeparator,
  MenubarShortcut,
  MenubarSub,
  MenubarSubContent,
  MenubarSubTrigger,
  MenubarTrigger,
} from "@/components/ui/menubar";
import { REOPEN_IN_ENCODING_TEXT } from "@/lib/encodings";
import { editorCommand, inCueText, TIMING_KEYS, timingKey } from "@/lib/keys";

import { fileMenuEnabled } from "./menuRules";
import {
  useShellEditState,
  useShellFileState,
  useShellFlows,
  useShellNavigation,
  useShellTiming,
} from "./shellState";
import { TimingDialogs, type TimingDialog } from "./TimingDialogs";
import { windowOps } from "./useWindowFrame";

const SETTINGS_SECTIONS = [
  { section: "general", label: "通用" },
  { section: "tools", label: "组件" },
  { section: "voice", label: "语音模型" },
  { section: "account", label: "账户" },
] as const;

interface AppMenuBarProps {
  toggleSidebar(): void;
  toggleCues(): void;
}

/**
 * The menus "文件", "编辑", "时间轴", "视图" and "窗口" of the title bar, and
 * the keys of their items: Ctrl+O, Ctrl+Shift+O, Ctrl+Z, Ctrl+Shift+Z (or
 * Ctrl+Y), "[" and "]" (the current cue's start or end at the play
 * position), and F10, which opens the bar's first menu.
 */
export function AppMenuBar({ toggleSidebar, toggleCues }: AppMenuBarProps) {
  const { page, setPage, openSettings } = useShellNavigation();
  const file = useShellFileState();
  const edit = useShellEditState();
  const flows = useShellFlows();
  const timing = useShellTiming();
  const enabled = fileMenuEnabled(file);
  const [dialog, setDialog] = useState<TimingDialog | null>(null);
  /** A dialog opened from the menu takes the focus: it is not given back to the menu's title. */
  const dialogOpened = useRef(false);
  const openDialog = (which: TimingDialog) => {
    dialogOpened.current = true;
    setDialog(which);
  };
  const { reveal } = flows;
  const [openMenu, setOpenMenu] = useState("");
  /** An undo or redo chosen in the menu shows its cue: the focus is not given back to the menu's title. */
  const cueShown = useRef(false);

  const onKey = useEffectEvent((event: KeyboardEvent) => {
    const edge = page === "studio" && dialog === null ? timingKey(event) : null;
    if (edge) {
      if (!timing.enabled) return;
      event.preventDefault();
      timing.setTimeAtPlayhead(edge);
      return;
    }
    const command = editorCommand(event, page);
    if (!command) return;
    if (command === "undo" || command === "redo") {
      const can = command === "undo" ? edit.canUndo : edit.canRedo;
      // In a cue's text box the key is always taken: the box's own undo
      // would change its text behind the list's back.
      if (!can && !inCueText(event.target)) return;
      event.preventDefault();
      if (!can) return;
      if (command === "undo") flows.undoCueChange();
      else flows.redoCueChange();
      return;
    }
    event.preventDefault();
    if (command === "menu") setOpenMenu((open) => (open === "" ? "file" : ""));
    else if (command === "pickVideo" && enabled.pickVideo) void flows.pickVideo();
    else if (command === "pickSrt" && enabled.pickSrt) void flows.pickSrt();
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKey(event);
    // Ahead of the cue's text box, whose own undo must not run.
    window.addEventListener("keydown", listener, true);
    return () => window.removeEventListener("keydown", listener, true);
  }, []);

  return (
    <>
      <Menubar data-no-drag value={openMenu} onValueChange={setOpenMenu}>
        <MenubarMenu value="file">
          <MenubarTrigger>文件</MenubarTrigger>
          <MenubarContent>
            <MenubarItem disabled={!enabled.pickVideo} onSelect={() => void flows.pickVideo()}>
              选择本地视频…
              <MenubarShortcut>Ctrl+O</MenubarShortcut>
            </MenubarItem>
            <MenubarItem disabled={!enabled.pickSrt} onSelect={() => void flows.pickSrt()}>
              选择字幕…
              <MenubarShortcut>Ctrl+Shift+O</MenubarShortcut>
            </MenubarItem>
            <MenubarItem
              disabled={!enabled.reopenSubtitle}
              onSelect={() => void flows.askEncoding()}
            >
              {REOPEN_IN_ENCODING_TEXT}
            </MenubarItem>
            <MenubarItem disabled={!enabled.pickLogo} onSelect={() => void flows.pickLogo()}>
              选择 Logo…
            </MenubarItem>
            <MenubarSeparator />
            <MenubarItem
              disabled={!enabled.revealOutputDir}
              onSelect={() => void reveal(file.outputDir)}
            >
              打开输出目录
            </MenubarItem>
            <MenubarItem
              disabled={!enabled.revealVideo}
              onSelect={() => {
                if (file.videoPath) void reveal(file.videoPath);
              }}
            >
              显示当前视频
            </MenubarItem>
            <MenubarSeparator />
            <MenubarItem onSelect={() => void windowOps.close()}>
              退出
              <MenubarShortcut>Alt+F4</MenubarShortcut>
            </MenubarItem>
          </MenubarContent>
        </MenubarMenu>

        <MenubarMenu value="edit">
          <MenubarTrigger>编辑</MenubarTrigger>
          <MenubarContent
            onCloseAutoFocus={(event) => {
              if (cueShown.current) event.preventDefault();
              cueShown.current = false;
            }}
          >
            <MenubarItem
              disabled={!edit.canUndo}
              onSelect={() => {
                cueShown.current = true;
                flows.undoCueChange();
              }}
            >
              撤销
              <MenubarShortcut>Ctrl+Z</MenubarShortcut>
            </MenubarItem>
            <MenubarItem
              disabled={!edit.canRedo}
              onSelect={() => {
                cueShown.current = true;
                flows.redoCueChange();
              }}
            >
              重做
              <MenubarShortcut>Ctrl+Shift+Z</MenubarShortcut>
            </MenubarItem>
          </MenubarContent>
        </MenubarMenu>

        <MenubarMenu value="timing">
          <MenubarTrigger>时间轴</MenubarTrigger>
          <MenubarContent
            onCloseAutoFocus={(event) => {
              if (dialogOpened.current) event.preventDefault();
              dialogOpened.current = false;
            }}
          >
            <MenubarItem disabled={!timing.enabled} onSelect={() => openDialog("shift")}>
              整体平移…
            </MenubarItem>
            <MenubarItem disabled={!timing.enabled} onSelect={() => openDialog("sync")}>
              两点同步…
            </MenubarItem>
            <MenubarItem disabled={!timing.enabled} onSelect={() => openDialog("fix")}>
              修正时间轴…
            </MenubarItem>
            <MenubarItem disabled={!timing.enabled} onSelect={timing.splitLongCues}>
              拆分过长字幕
            </MenubarItem>
            <MenubarSeparator />
            <MenubarItem
              disabled={!timing.enabled}
              onSelect={() => timing.setTimeAtPlayhead("start")}
            >
              开始时间设为播放位置
              <MenubarShortcut>{TIMING_KEYS.start}</MenubarShortcut>
            </MenubarItem>
            <MenubarItem
              disabled={!timing.enabled}
              onSelect={() => timing.setTimeAtPlayhead("end")}
            >
              结束时间设为播放位置
              <MenubarShortcut>{TIMING_KEYS.end}</MenubarShortcut>
            </MenubarItem>
          </MenubarContent>
        </MenubarMenu>

        <MenubarMenu value="view">
          <MenubarTrigger>视图</MenubarTrigger>
          <MenubarContent>
            <MenubarItem onSelect={toggleSidebar}>
              折叠 / 展开侧边栏
              <MenubarShortcut>Ctrl+B</MenubarShortcut>
            </MenubarItem>
            {page === "studio" && (
              <MenubarItem onSelect={toggleCues}>
                折叠 / 展开字幕列表
                <MenubarShortcut>Ctrl+Shift+B</MenubarShortcut>
              </MenubarItem>
            )}
            <MenubarSeparator />
            <MenubarItem onSelect={() => setPage("studio")}>视频配音</MenubarItem>
            <MenubarItem onSelect={() => setPage("captions")}>视频提取字幕</MenubarItem>
            <MenubarItem onSelect={() => setPage("speech")}>文本转语音</MenubarItem>
            <MenubarItem onSelect={() => setPage("batch")}>批量处理</MenubarItem>
            <MenubarSub>
              <MenubarSubTrigger>设置</MenubarSubTrigger>
              <MenubarSubContent>
                {SETTINGS_SECTIONS.map(({ section, label }) => (
                  <MenubarItem key={section} onSelect={() => openSettings(section)}>
                    {label}
                  </MenubarItem>
                ))}
              </MenubarSubContent>
            </MenubarSub>
          </MenubarContent>
        </MenubarMenu>

        <MenubarMenu value="window">
          <MenubarTrigger>窗口</MenubarTrigger>
          <MenubarContent>
            <MenubarItem onSelect={() => void windowOps.minimize()}>最小化</MenubarItem>
            <MenubarItem onSelect={() => void windowOps.toggleMaximize()}>
              最大化 / 还原
            </MenubarItem>
            <MenubarSeparator />
            <MenubarItem onSelect={() => void windowOps.close()}>关闭窗口</MenubarItem>
          </MenubarContent>
        </MenubarMenu>
      </Menubar>
      {/* Outside the bar: the bar's own keys must not hear what is typed into a dialog. */}
      <TimingDialogs open={dialog} timing={timing} close={() => setDialog(null)} />
    </>
  );
}

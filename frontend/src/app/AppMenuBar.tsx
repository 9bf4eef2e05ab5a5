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

import { fileMenuEnabled } from "./menuRules";
import { useShellFileState, useShellFlows, useShellNavigation } from "./shellState";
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

/** The menus "文件", "视图" and "窗口" of the title bar. */
export function AppMenuBar({ toggleSidebar, toggleCues }: AppMenuBarProps) {
  const { page, setPage, openSettings } = useShellNavigation();
  const file = useShellFileState();
  const flows = useShellFlows();
  const enabled = fileMenuEnabled(file);
  const { reveal } = flows;

  return (
    <Menubar data-no-drag>
      <MenubarMenu>
        <MenubarTrigger>文件</MenubarTrigger>
        <MenubarContent>
          <MenubarItem disabled={!enabled.pickVideo} onSelect={() => void flows.pickVideo()}>
            选择本地视频…
          </MenubarItem>
          <MenubarItem disabled={!enabled.pickSrt} onSelect={() => void flows.pickSrt()}>
            选择字幕…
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

      <MenubarMenu>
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

      <MenubarMenu>
        <MenubarTrigger>窗口</MenubarTrigger>
        <MenubarContent>
          <MenubarItem onSelect={() => void windowOps.minimize()}>最小化</MenubarItem>
          <MenubarItem onSelect={() => void windowOps.toggleMaximize()}>最大化 / 还原</MenubarItem>
          <MenubarSeparator />
          <MenubarItem onSelect={() => void windowOps.close()}>关闭窗口</MenubarItem>
        </MenubarContent>
      </MenubarMenu>
    </Menubar>
  );
}

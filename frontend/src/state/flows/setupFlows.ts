/** The components (yt-dlp, ffmpeg, the voice environment and its model) and the proxy test. */
import { bridge, errorText, pickPath, type ToolKind } from "@/lib/bridge";
import { TOOL_PICKERS } from "@/lib/platformTexts";
import type { ToolStatus } from "@/lib/types";

import type { StudioCore } from "../core";
import { CANCELLED_TEXT, IDLE_PROGRESS } from "../job";
import { effectiveProxy, startFlow, voiceInstalled } from "./common";

export interface SetupFlows {
  install(): Promise<void>;
  installVoice(): Promise<void>;
  /** The voice separator, an installed voice environment's own step. */
  installSeparator(): Promise<void>;
  /** The one-click setup: whatever is missing of the tools and the voice environment. */
  installSetup(): Promise<void>;
  checkVoiceModel(): Promise<void>;
  pickYtdlp(): Promise<void>;
  pickFfmpeg(): Promise<void>;
  refreshTools(): Promise<void>;
  testProxy(): Promise<void>;
}

export function setupFlows(core: StudioCore): SetupFlows {
  const { patch } = core;
  const none = () => [];

  /** New tool figures; an empty output folder takes theirs. */
  function takeTools(tools: ToolStatus): void {
    patch({ tools });
    if (core.settings.get().outputDir === "") core.updateSettings({ outputDir: tools.outputDir });
  }

  const pickTool = (kind: ToolKind) =>
    core.runAction(
      async () => {
        const path = await pickPath(TOOL_PICKERS[kind]);
        if (!path) return false;
        patch({ tools: await bridge.setToolPath(kind, path) });
      },
      kind === "ytdlp" ? "pickYtdlp" : "pickFfmpeg",
    );

  let proxyTestNumber = 0;

  return {
    install: () =>
      startFlow(
        core,
        none,
        async (run) => {
          const tools = await run.step(() => bridge.installTools());
          takeTools(tools);
          core.job.set({ notice: tools.ready ? "组件已就绪" : "组件仍未就绪，请查看日志" });
        },
        { source: "install" },
      ),

    installVoice: () =>
      startFlow(core, none, async (run) => {
        const omnivoice = await run.step(() => bridge.installOmnivoice(effectiveProxy(core)));
        patch({ omnivoice });
        core.job.set({ progress: IDLE_PROGRESS });
      }),

    installSeparator: () =>
      startFlow(core, none, async (run) => {
        const omnivoice = await run.step(() => bridge.installSeparator(effectiveProxy(core)));
        patch({ omnivoice });
        core.job.set({ progress: IDLE_PROGRESS });
      }),

    installSetup: () =>
      startFlow(core, none, async (run) => {
        const problems: string[] = [];
        // A failed installation is one problem among others; only a stop ends the setup.
        const attempt = async (install: () => Promise<void>) => {
          try {
            await install();
          } catch (failure) {
            const text = errorText(failure);
            if (text === CANCELLED_TEXT) throw failure;
            problems.push(text);
          }
        };
        if (core.workspace.get().tools?.ready !== true) {
          await attempt(async () => {
            const tools = await run.step(() => bridge.installTools());
            takeTools(tools);
            if (!tools.ready) problems.push("yt-dlp 或 ffmpeg 仍未就绪");
          });
        }
        if (!voiceInstalled(core)) {
          await attempt(async () => {
            const proxy = effectiveProxy(core);
            const omnivoice = await run.step(() => bridge.installOmnivoice(proxy));
            patch({ omnivoice });
            if (!omnivoice.installed) problems.push("语音模型仍未就绪");
          });
        }
        core.job.set({ progress: IDLE_PROGRESS });
        if (problems.length > 0) throw problems.join("\n");
        core.job.set({ notice: "配置已完成，可以下载视频并生成配音" });
      }),

    checkVoiceModel: () =>
      startFlow(core, none, async (run) => {
        const result = await run.step(() => bridge.checkOmnivoiceModel(effectiveProxy(core)));
        core.job.set({ notice: result.updated ? "语音模型已更新" : "语音模型已是最新" });
      }),

    pickYtdlp: () => pickTool("ytdlp"),
    pickFfmpeg: () => pickTool("ffmpeg"),

    async refreshTools() {
      patch({ toolsError: null });
      try {
        patch({ tools: await bridge.toolStatus() });
      } catch (failure) {
        patch({ toolsError: errorText(failure) });
      }
    },

    async testProxy() {
      // The test uses the proxy text whether or not the proxy is switched on.
      const proxy = core.settings.get().proxy.trim();
      if (proxy === "") {
        patch({ proxyTest: { ok: false, message: "请先填写代理地址" } });
        return;
      }
      const number = ++proxyTestNumber;
      const tested = core.settings.get();
      patch({ proxyTesting: true, proxyTest: null });
      let result;
      try {
        result = await bridge.testProxy(proxy);
      } catch (failure) {
        result = { ok: false, message: errorText(failure) };
      }
      if (number !== proxyTestNumber) return;
      // A proxy changed meanwhile cleared the result: this answer is about the old one.
      const now = core.settings.get();
      const current = now.proxy === tested.proxy && now.proxyEnabled === tested.proxyEnabled;
      patch(current ? { proxyTesting: false, proxyTest: result } : { proxyTesting: false });
    },
  };
}

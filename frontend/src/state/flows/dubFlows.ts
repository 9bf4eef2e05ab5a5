/** Dubbing a subtitle, dubbing and exporting a video, and reading a text aloud. */
import { bridge, pickPath } from "@/lib/bridge";
import { dubCountsText } from "@/lib/jobNotices";
import {
  dubAudioOutputPath,
  dubSubtitledOutputPath,
  fileNameOf,
  speechOutputPath,
} from "@/lib/paths";
import type { DubInputs } from "@/lib/requests";
import { splitSpeechText } from "@/lib/speech";

import type { StudioCore } from "../core";
import type { JobRun } from "../job";
import type { OutputTarget } from "../outputs";
import { selectSpeechSaveDir } from "../selectors";
import {
  currentVideoPath,
  dubRequest,
  exportWithSubtitle,
  finish,
  loadedCues,
  startFlow,
  voiceInstalled,
  voiceUsable,
} from "./common";

const NEED_SUBTITLE = "请先选择字幕";
const NEED_VOICE_ENVIRONMENT = "请先在设置中安装 OmniVoice";
const NEED_DUB_VOICE = "请先在设置里添加用户音色，并在下方选择要用的那条";

export interface DubFlows {
  dubCurrent(): Promise<void>;
  dubAndExportCurrent(): Promise<void>;
  speakCurrent(): Promise<void>;
  pickSpeechOutputDir(): Promise<void>;
}

export function dubFlows(core: StudioCore, setExportAudio: (audio: "dub") => void): DubFlows {
  const { patch } = core;
  const cues = () => loadedCues(core.subtitle.get());
  const cueTimes = () => cues().map(({ text, start, end }) => ({ text, start, end }));
  /** A subtitle's dub: timed, with the loaded video and the background the user chose. */
  const timedDub = () => ({
    continuous: false,
    cues: cueTimes(),
    videoPath: currentVideoPath(core) ?? "",
    background: core.settings.get().dubBackground,
  });

  /** Dubs into `output` (asked for already); answers where the audio is then. */
  async function dubInto(
    run: JobRun,
    output: OutputTarget,
    inputs: Pick<DubInputs, "continuous" | "language" | "cues" | "videoPath" | "background">,
  ): Promise<string> {
    const request = dubRequest(core, { ...inputs, outputPath: output.path });
    const dub = await run.step(() => bridge.dubVideo(request, output.overwriteId));
    return core.outputs.settle(run, dub);
  }

  return {
    dubCurrent: () =>
      startFlow(
        core,
        () => [
          [cues().length > 0, NEED_SUBTITLE],
          [voiceUsable(core), NEED_DUB_VOICE],
        ],
        async (run) => {
          const source = core.workspace.get().video?.path ?? core.subtitle.get().srtPath!;
          core.job.set({ dubOutput: "dub" });
          const output = await core.outputs.confirm(run, dubAudioOutputPath(source));
          // The back end itself refuses a voice environment that is not installed.
          const dubPath = await dubInto(run, output, timedDub());
          // How many lines were spoken and how many came from the cache, as the dub's end said.
          const counts = dubCountsText(core.job.get().progress.message);
          patch({ dubPreviewPath: dubPath });
          setExportAudio("dub");
          finish(core, `配音已保存：${fileNameOf(dubPath)}${counts}`, {
            phase: "omnivoice",
            percent: 100,
            message: `配音已保存${counts}`,
          });
        },
      ),

    dubAndExportCurrent: () =>
      startFlow(
        core,
        () => [
          [currentVideoPath(core) !== null, "请先下载或选择一个视频"],
          [cues().length > 0, NEED_SUBTITLE],
          [voiceInstalled(core), NEED_VOICE_ENVIRONMENT],
          [voiceUsable(core), NEED_DUB_VOICE],
        ],
        async (run) => {
          const videoPath = currentVideoPath(core)!;
          core.job.set({ dubOutput: "dub-export" });
          // Both names are settled before the long dub begins.
          const dubOutput = await core.outputs.confirm(run, dubAudioOutputPath(videoPath));
          const output = await core.outputs.confirm(
            run,
            core.workspace.get().exportPath ?? dubSubtitledOutputPath(videoPath),
          );
          patch({ exportAudio: "dub" });
          const dubPath = await dubInto(run, dubOutput, timedDub());
          patch({ dubPreviewPath: dubPath });
          const exported = await exportWithSubtitle(core, run, output, {
            videoPath,
            audioPath: dubPath,
          });
          finish(core, `配音并导出完成：${fileNameOf(exported.path)}`, {
            phase: "export",
            percent: 100,
            message: "导出完成",
          });
        },
      ),

    speakCurrent() {
      const segments = splitSpeechText(core.workspace.get().speechText);
      const folder = selectSpeechSaveDir(core.settings.get());
      return startFlow(
        core,
        () => [
          [segments.length > 0, "请先输入要朗读的文字"],
          [voiceInstalled(core), NEED_VOICE_ENVIRONMENT],
          [voiceUsable(core), "请先在设置里添加并选择用户音色"],
          [folder !== "", "请先选择保存文件夹，或在设置里指定输出目录"],
        ],
        async (run) => {
          core.job.set({ dubOutput: "speech" });
          // Named at the moment of the click.
          const output = await core.outputs.confirm(run, speechOutputPath(folder));
          const { speechLanguage } = core.settings.get();
          const speechPath = await dubInto(run, output, {
            continuous: true,
            language: speechLanguage === "auto" ? undefined : speechLanguage,
            // The times only keep the segments in order: they are read one after the other.
            cues: segments.map((text, i) => ({ text, start: i, end: i + 0.2 })),
          });
          patch((w) => ({ speechResult: speechPath, speechRevision: w.speechRevision + 1 }));
          finish(core, `MP3 已生成：${fileNameOf(speechPath)}`, {
            phase: "omnivoice",
            percent: 100,
            message: "MP3 已生成",
          });
        },
      );
    },

    pickSpeechOutputDir: () =>
      core.runAction(async () => {
        const folder = await pickPath({
          title: "选择保存文件夹",
          directory: true,
          recursive: true,
        });
        if (folder) core.updateSettings({ speechOutputDir: folder });
      }),
  };
}

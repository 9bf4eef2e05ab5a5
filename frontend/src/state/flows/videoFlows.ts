/** The current video: download, the one-click flow, a local file, the export and its audio. */
import { bridge, pickPath } from "@/lib/bridge";
import {
  defaultExportPathFor,
  dubSubtitledOutputPath,
  fileNameOf,
  joinFolderAndName,
  shownPath,
  subtitledOutputPath,
  type ExportAudio,
} from "@/lib/paths";
import { VIDEO_EXTENSIONS } from "@/lib/openedFiles";
import { pickCaptionTrack } from "@/lib/requests";
import type { DownloadedVideo, VideoInfo } from "@/lib/types";
import { DEFAULT_SPAN } from "@/lib/waveform";

import type { StudioCore } from "../core";
import type { JobRun } from "../job";
import { selectCurrentVideoPath } from "../selectors";
import {
  captionSource,
  currentVideoPath,
  effectiveProxy,
  exportInto,
  exportWithSubtitle,
  finish,
  setVideo,
  startFlow,
  type Precondition,
} from "./common";

export const NO_CAPTIONS_TEXT = "这个视频没有可用字幕";

export interface VideoFlows {
  download(): Promise<void>;
  /** The one-click flow: download, captions, export. */
  processCurrent(): Promise<void>;
  pickVideo(): Promise<void>;
  /** A local video becomes the current one, as one picked in "选择本地视频" does. */
  openVideo(path: string): Promise<void>;
  exportCurrent(): Promise<void>;
  pickExportPath(): Promise<void>;
  /** With a current video, a default export name follows the audio choice; a path the user chose stays. */
  setExportAudio(audio: ExportAudio): void;
  pickDubFile(): Promise<void>;
  pickOutputDir(): Promise<void>;
  reveal(path: string): Promise<void>;
}

export function videoFlows(core: StudioCore): VideoFlows {
  const { patch, runAction } = core;
  const link = () => core.workspace.get().url.trim();
  const outputDir = () => core.settings.get().outputDir;
  const linkAndFolder = (): Precondition[] => [
    [link() !== "", "请先粘贴 YouTube 链接"],
    [outputDir() !== "", "请先选择输出目录"],
  ];

  /**
   * Reads the video's information and shows it while the file downloads.
   * The file is where the output guard settled it (beside a file of its
   * name, or over it, as the user answered).
   */
  async function fetchAndDownload(
    run: JobRun,
  ): Promise<{ info: VideoInfo; file: DownloadedVideo }> {
    const url = link();
    const proxy = effectiveProxy(core);
    const info = await run.step(() => bridge.fetchVideoInfo(url, proxy));
    const shown = {
      title: info.title,
      duration: info.duration,
      width: info.width,
      height: info.height,
      thumbnail: info.thumbnail,
      videoId: info.id,
    };
    setVideo(core, { ...shown, path: null, bytes: null }, "link");
    const { quality } = core.settings.get();
    const downloaded = await run.step(() =>
      bridge.downloadVideo({ url, outputDir: outputDir(), quality, proxy }),
    );
    const path = await core.outputs.settle(run, downloaded);
    return { info, file: { ...downloaded, path } };
  }

  /** The downloaded file becomes the current video, exported next under its default name. */
  function takeDownload({ info, file }: { info: VideoInfo; file: DownloadedVideo }): string {
    setVideo(
      core,
      {
        title: info.title,
        path: file.path,
        duration: file.duration ?? info.duration,
        width: file.width ?? info.width,
        height: file.height ?? info.height,
        bytes: file.bytes,
        thumbnail: info.thumbnail,
        videoId: info.id,
      },
      "link",
    );
    const exportPath = subtitledOutputPath(file.path);
    patch({ exportPath, exportedPath: null });
    return exportPath;
  }

  const openVideo = (path: string) =>
    startFlow(
      core,
      () => [],
      async (run) => {
        // The back end starts reading the sound for the waveform strip while
        // the file is probed and its player starts, so the strip has its
        // first screen soon after it appears.
        bridge.audioPeaks(path, 0, DEFAULT_SPAN, 1).catch(() => {});
        const probe = await run.step(() => bridge.probeMedia(path));
        setVideo(
          core,
          {
            title: shownPath(fileNameOf(path)),
            path: probe.path,
            duration: probe.duration,
            width: probe.width,
            height: probe.height,
            bytes: probe.bytes,
            thumbnail: null,
            videoId: "",
          },
          "file",
        );
        patch({ exportPath: subtitledOutputPath(probe.path), exportedPath: null });
      },
    );

  const setExportAudio = (exportAudio: ExportAudio) =>
    patch((w) => {
      const videoPath = selectCurrentVideoPath(w);
      return videoPath
        ? { exportAudio, exportPath: defaultExportPathFor(w.exportPath, videoPath, exportAudio) }
        : { exportAudio };
    });

  return {
    download: () =>
      startFlow(core, linkAndFolder, async (run) => {
        takeDownload(await fetchAndDownload(run));
        finish(core, "下载完成", { phase: "download", percent: 100, message: "下载完成" });
      }),

    processCurrent: () =>
      startFlow(
        core,
        linkAndFolder,
        async (run) => {
          const downloaded = await fetchAndDownload(run);
          // The subtitle of an earlier video does not belong to this one.
          core.clearSrt();
          const videoPath = downloaded.file.path;
          const outputPath = takeDownload(downloaded);
          const url = link();
          const proxy = effectiveProxy(core);
          const current = captionSource(core);
          const tracks = await run.step(() => bridge.listCaptions(url, proxy));
          if (!current()) return;
          patch({ captionTracks: tracks });
          const track = pickCaptionTrack(tracks, core.settings.get().captionLanguage);
          if (!track) {
            core.reportError(NO_CAPTIONS_TEXT);
            return;
          }
          patch({ captionLanguage: track.language });
          core.updateSettings({ captionLanguage: track.language });
          const saved = await run.step(() =>
            bridge.downloadCaptions({
              url,
              outputDir: outputDir(),
              language: track.language,
              automatic: track.automatic,
              proxy,
            }),
          );
          const savedPath = await core.outputs.settle(run, saved);
          if (!current()) return;
          const preview = await run.step(() => core.loadSubtitle(savedPath, current));
          if (!preview) return;
          const target = await core.outputs.confirm(run, outputPath);
          await exportInto(core, run, target, {
            videoPath,
            srtPath: savedPath,
            cues: preview.cues,
            audioPath: null,
          });
          finish(core, "处理完成", { phase: "export", percent: 100, message: "导出完成" });
        },
        { pipeline: true },
      ),

    pickVideo: () =>
      runAction(async () => {
        const path = await pickPath({
          title: "选择本地视频",
          filters: [{ name: "视频", extensions: [...VIDEO_EXTENSIONS] }],
        });
        if (!path) return;
        await openVideo(path);
      }),

    openVideo,

    exportCurrent: () =>
      startFlow(
        core,
        () => {
          const w = core.workspace.get();
          return [
            [currentVideoPath(core) !== null, "请先下载或选择一个视频"],
            [w.exportAudio !== "dub" || w.dubPreviewPath !== null, "请先生成或选择配音"],
            [
              core.subtitle.get().srtPath !== null || core.settings.get().logoEnabled,
              "请选择字幕，或在设置里打开 Logo",
            ],
          ];
        },
        async (run) => {
          const w = core.workspace.get();
          const videoPath = currentVideoPath(core)!;
          const withDub = w.exportAudio === "dub";
          const output = await core.outputs.confirm(
            run,
            w.exportPath ??
              (withDub ? dubSubtitledOutputPath(videoPath) : subtitledOutputPath(videoPath)),
          );
          await exportWithSubtitle(core, run, output, {
            videoPath,
            audioPath: withDub ? w.dubPreviewPath : null,
          });
          finish(core, "导出完成", { phase: "export", percent: 100, message: "导出完成" });
        },
      ),

    pickExportPath: () =>
      runAction(async () => {
        const folder = await pickPath({ title: "选择导出文件夹", directory: true });
        if (!folder) return;
        const w = core.workspace.get();
        const videoPath = selectCurrentVideoPath(w);
        const name = w.exportPath
          ? fileNameOf(w.exportPath)
          : videoPath
            ? fileNameOf(defaultExportPathFor(null, videoPath, w.exportAudio))
            : "output.mp4";
        patch({ exportPath: joinFolderAndName(folder, name) });
      }),

    setExportAudio,

    pickDubFile: () =>
      runAction(async () => {
        const path = await pickPath({
          title: "选择配音文件",
          filters: [{ name: "配音音频", extensions: ["mp3", "wav", "m4a", "aac"] }],
        });
        if (!path) return;
        patch({ dubPreviewPath: path });
        setExportAudio("dub");
        core.showNotice(`已选择配音：${fileNameOf(path)}`);
      }),

    pickOutputDir: () =>
      runAction(async () => {
        const folder = await pickPath({ title: "选择输出目录", directory: true, recursive: true });
        if (!folder) return false;
        core.updateSettings({ outputDir: folder });
      }, "pickOutputDir"),

    reveal: (path) => runAction(() => bridge.revealPath(path)),
  };
}

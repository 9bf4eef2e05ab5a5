/** The studio page's rules: which button is enabled, which one spins, and the texts derived from the state. */
import { formatBytes, formatDuration } from "@/lib/format";
import type { Quality } from "@/lib/options";
import type { ExportAudio } from "@/lib/paths";
import type { ToolStatus } from "@/lib/types";
import type { DubOutput, StudioVideo } from "@/state";

export const QUALITY_HINTS: Record<Quality, string> = {
  "1080": "下载不超过 1080p 的最高清晰度，并合并成 MP4。",
  "720": "下载不超过 720p 的最高清晰度，并合并成 MP4。",
  best: "下载可用的最高清晰度。4K 文件很大，后面的导出也会更慢。",
};

/** Usable unless the status is known and says not ready. */
export function toolsUsable(tools: ToolStatus | null): boolean {
  return tools === null || tools.ready === true;
}

/** The dub to preview beside the video: none when it is the video itself. */
export function dubPreviewFor(
  dubPreviewPath: string | null,
  currentVideoPath: string | null,
): string | null {
  return dubPreviewPath && dubPreviewPath !== currentVideoPath ? dubPreviewPath : null;
}

/**
 * The errors of one load of the preview: a path as one choice of the video
 * brought it. Choosing the same file again makes a new video record, so it is
 * a new load with no errors yet.
 */
export interface PreviewErrors {
  path: string;
  video: StudioVideo;
  count: number;
}

/** A load may fail this often before the preview gives up: a passing error gets one more try. */
export const PREVIEW_TRIES = 2;

/** How often the load of `path` with `video` has failed so far. */
export function previewErrorCount(
  errors: PreviewErrors | null,
  path: string,
  video: StudioVideo,
): number {
  return errors && errors.path === path && errors.video === video ? errors.count : 0;
}

/** The record after one more error of that load; it forgets any other load. */
export function withPreviewError(
  errors: PreviewErrors | null,
  path: string,
  video: StudioVideo,
): PreviewErrors {
  return { path, video, count: previewErrorCount(errors, path, video) + 1 };
}

/** "1920×1080 · 2:05 · 5.0 MB": the parts that are known and not 0. */
export function videoSummary(video: StudioVideo): string {
  const parts: string[] = [];
  if (video.width && video.height) parts.push(`${video.width}×${video.height}`);
  if (video.duration) parts.push(formatDuration(video.duration));
  if (video.bytes) parts.push(formatBytes(video.bytes));
  return parts.join(" · ");
}

export interface StudioControlInput {
  busy: boolean;
  pipeline: boolean;
  phase: string;
  dubOutput: DubOutput | null;
  url: string;
  tools: ToolStatus | null;
  sourceVideoPath: string | null;
  /** The `path` of the video record (null while a download runs or without a video). */
  videoPath: string | null;
  /** The source path, else the video's path. */
  currentVideoPath: string | null;
  srtPath: string | null;
  /** Cues are loaded: only whether, so that a split or merge renders no control. */
  hasCues: boolean;
  logoEnabled: boolean;
  exportAudio: ExportAudio;
  dubPreviewPath: string | null;
  /** The voice environment is known and installed. */
  voiceInstalled: boolean;
  /** "clone" is chosen and no user voice with a recording is selected. */
  cloneVoiceMissing: boolean;
  captionLanguage: string;
}

export interface Control {
  enabled: boolean;
  spinning: boolean;
}

export interface StudioControls {
  download: Control;
  pickVideo: Control;
  processCurrent: Control;
  fetchCaptions: Control;
  extractEmbedded: Control;
  recognizeVideo: Control;
  recognizeAudio: Control;
  saveCaptions: Control;
  tidy: Control;
  dub: Control;
  dubAndExport: Control;
  pickExportPath: Control;
  exportVideo: Control;
}

const control = (enabled: boolean, spinning = false): Control => ({ enabled, spinning });

export function studioControls(s: StudioControlInput): StudioControls {
  const idle = !s.busy;
  const usable = toolsUsable(s.tools);
  const link = s.url.trim() !== "";
  const cues = s.hasCues;
  const voiceReady = s.voiceInstalled && !s.cloneVoiceMissing;
  const burnsSomething = s.srtPath !== null || s.logoEnabled;
  const phase = (...phases: string[]) => s.busy && phases.includes(s.phase);
  return {
    download: control(idle && link && usable, phase("download") && !s.pipeline),
    pickVideo: control(idle),
    processCurrent: control(idle && link && usable, s.pipeline),
    fetchCaptions: control(idle && link && usable, phase("captions", "info")),
    extractEmbedded: control(idle && s.sourceVideoPath !== null && usable, phase("extract-subs")),
    recognizeVideo: control(idle && s.sourceVideoPath !== null && usable, phase("transcribe")),
    recognizeAudio: control(idle && usable),
    saveCaptions: control(idle && s.captionLanguage !== ""),
    tidy: control(idle && cues, phase("tidy")),
    dub: control(idle && cues && voiceReady, phase("omnivoice") && s.dubOutput === "dub"),
    dubAndExport: control(
      idle && s.currentVideoPath !== null && cues && voiceReady && burnsSomething,
      phase("omnivoice", "export") && s.dubOutput === "dub-export",
    ),
    pickExportPath: control(idle && s.videoPath !== null),
    exportVideo: control(
      idle &&
        s.videoPath !== null &&
        burnsSomething &&
        usable &&
        (s.exportAudio === "original" || s.dubPreviewPath !== null),
      phase("export") && s.dubOutput !== "dub-export",
    ),
  };
}

/** Whether the style controls show: a subtitle file is chosen or cues are loaded. */
export function hasSubtitles(srtPath: string | null, hasCues: boolean): boolean {
  return srtPath !== null || hasCues;
}

/**
 * The batch of videos as the page sees it: the records of batch_state and
 * `batch-changed`, the steps ticked for the batch (kept with the settings),
 * the settings sent with the videos the user adds (taken from the studio's),
 * and the rules of what the page shows of a queue: labels, totals and the
 * closing summary. Pure.
 */
import { buildExportRequest } from "./requests";
import type { StoredSettings } from "./settings";
import type { DubVoice } from "./types";

export type BatchStatus = "waiting" | "running" | "review" | "done" | "failed" | "skipped";
export type BatchStep = "download" | "subtitles" | "translate" | "dub" | "export";
/** What happens to a file that stands at an output's name, asked once when the batch starts. */
export type ExistingChoice = "number" | "replace" | "skip";
export type BatchSubtitles = "captions-or-speech" | "speech";

export interface BatchOutputs {
  /** The exported video. */
  video: string | null;
  /** The subtitle the later steps use (the translation when there is one). */
  subtitle: string | null;
  bilingual: string | null;
  dub: string | null;
  /** A link's downloaded video. */
  download: string | null;
  /** The subtitle before its translation. */
  original: string | null;
}

export interface BatchItem {
  id: number;
  source: string;
  kind: "link" | "file";
  title: string;
  status: BatchStatus;
  step: BatchStep | null;
  /** Of the video's steps together. */
  percent: number;
  outputs: BatchOutputs;
  error: string | null;
  /** The steps it goes through, in order. */
  steps: BatchStep[];
  done: BatchStep[];
  /** The video its steps work on: the local file, or the download. */
  video: string | null;
}

export interface BatchState {
  running: boolean;
  paused: boolean;
  existing: ExistingChoice;
  /** Every video is done, failed or skipped. */
  finished: boolean;
  /** Why the queue could not be written to the data folder, if it could not. */
  storeError: string | null;
  items: BatchItem[];
}

/** The payload of `batch-changed`: the batch's flags, and the video that changed (or `reload`). */
export interface BatchChanged extends Omit<BatchState, "items"> {
  item?: BatchItem;
  reload?: boolean;
}

export interface BatchRefusal {
  source: string;
  reason: string;
}

export interface BatchAdded {
  added: number[];
  refused: BatchRefusal[];
}

export const INITIAL_BATCH_STATE: BatchState = {
  running: false,
  paused: false,
  existing: "number",
  finished: false,
  storeError: null,
  items: [],
};

/** The steps ticked once for the batch. */
export interface BatchChoices {
  subtitles: BatchSubtitles;
  translate: boolean;
  dub: boolean;
  export: boolean;
  /** Each video stops after its subtitles until the user has looked at them. */
  review: boolean;
  /** Each video's files in a folder of its own inside the output folder. */
  subfolders: boolean;
}

export const DEFAULT_BATCH_CHOICES: BatchChoices = {
  subtitles: "captions-or-speech",
  translate: true,
  dub: false,
  export: true,
  review: false,
  subfolders: false,
};

/** The stored choices, each member by its own rule. */
export function restoreBatchChoices(value: unknown): BatchChoices {
  const s = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const d = DEFAULT_BATCH_CHOICES;
  const flag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);
  return {
    subtitles: s.subtitles === "speech" ? "speech" : "captions-or-speech",
    translate: flag(s.translate, d.translate),
    dub: flag(s.dub, d.dub),
    export: flag(s.export, d.export),
    review: flag(s.review, d.review),
    subfolders: flag(s.subfolders, d.subfolders),
  };
}

export const STATUS_LABELS: Record<BatchStatus, string> = {
  waiting: "等待中",
  running: "处理中",
  review: "待校对",
  done: "完成",
  failed: "失败",
  skipped: "已跳过",
};

export const STEP_LABELS: Record<BatchStep, string> = {
  download: "下载",
  subtitles: "字幕",
  translate: "翻译整理",
  dub: "配音",
  export: "导出",
};

export const EXISTING_OPTIONS: { value: ExistingChoice; label: string }[] = [
  { value: "number", label: "另存为编号的新文件" },
  { value: "replace", label: "覆盖" },
  { value: "skip", label: "跳过已有的" },
];

/** The refusal of a job started elsewhere while the batch holds the job slot. */
export const BATCH_BUSY_TEXT = "批量处理正在进行";

/** The voice of the dub as the studio has it chosen. */
export interface BatchVoice {
  voice: DubVoice;
  refAudio: string;
  refText: string;
}

/** What batch_add sends with the videos: the ticks, and the studio's settings for each step. */
export function batchSettingsFrom(
  settings: Omit<
    StoredSettings,
    "dubVoice" | "userVoices" | "selectedUserVoiceId" | "voiceDraftId"
  >,
  choices: BatchChoices,
  voice: BatchVoice,
): Record<string, unknown> {
  const style = buildExportRequest(settings, {
    videoPath: "",
    srtPath: null,
    cues: [],
    outputPath: "",
    audioPath: null,
  });
  const { videoPath: _video, outputPath: _output, ...exportStyle } = style;
  return {
    outputDir: settings.outputDir,
    subfolders: choices.subfolders,
    quality: settings.quality,
    subtitles: choices.subtitles,
    captionLanguage: settings.captionLanguage,
    translate: choices.translate,
    bilingual: choices.translate && settings.tidyBilingual,
    dub: choices.dub,
    voice,
    dubBackground: settings.dubBackground,
    export: choices.export,
    exportStyle,
    reviewAfterSubtitles: choices.review,
  };
}

/** The lines of the text box that name something: links, paths. */
export function sourceLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** The name a video is shown under: its title, else its source's last part. */
export function itemName(item: Pick<BatchItem, "title" | "source">): string {
  if (item.title.trim() !== "") return item.title;
  const parts = item.source.split(/[\\/]/).filter((part) => part !== "");
  return parts[parts.length - 1] ?? item.source;
}

export interface BatchTotals {
  count: number;
  done: number;
  failed: number;
  skipped: number;
  review: number;
  /** Waiting or running. */
  open: number;
  /** Of the whole batch, 0–100. */
  percent: number;
}

export function batchTotals(items: readonly BatchItem[]): BatchTotals {
  const totals: BatchTotals = {
    count: items.length,
    done: 0,
    failed: 0,
    skipped: 0,
    review: 0,
    open: 0,
    percent: 0,
  };
  let sum = 0;
  for (const item of items) {
    if (item.status === "done") totals.done++;
    else if (item.status === "failed") totals.failed++;
    else if (item.status === "skipped") totals.skipped++;
    else if (item.status === "review") totals.review++;
    else totals.open++;
    // A video that will run no more counts as through.
    const through = item.status === "done" || item.status === "skipped" || item.status === "failed";
    sum += through ? 100 : Math.min(100, Math.max(0, item.percent));
  }
  totals.percent = items.length === 0 ? 0 : sum / items.length;
  return totals;
}

/** "完成 3 个，失败 1 个，跳过 1 个": what the end says, leaving out what is none. */
export function summaryText(totals: BatchTotals): string {
  const parts = [`完成 ${totals.done} 个`];
  if (totals.failed > 0) parts.push(`失败 ${totals.failed} 个`);
  if (totals.skipped > 0) parts.push(`跳过 ${totals.skipped} 个`);
  return parts.join("，");
}

/** What the status bar says once the batch's run has stopped. */
export function batchStopText(state: BatchState): string {
  const totals = batchTotals(state.items);
  if (state.finished) return `批量处理完成：${summaryText(totals)}`;
  if (state.paused) return "批量处理已暂停";
  const waiting = totals.review > 0 ? `，待校对 ${totals.review} 个` : "";
  return `批量处理已停下：${summaryText(totals)}${waiting}`;
}

/** A video's step and percent, as its row shows them. */
export function progressText(item: BatchItem): string {
  if (!item.step) return "";
  const step = STEP_LABELS[item.step];
  switch (item.status) {
    case "running":
      return `${step} · ${Math.round(item.percent)}%`;
    case "review":
      return `校对后继续：${step}`;
    case "failed":
      return `失败于：${step}`;
    case "waiting":
      return item.done.length > 0 ? `接下来：${step}` : "";
    default:
      return "";
  }
}

/** The files a finished video made, with what each is. */
export function outputList(outputs: BatchOutputs): { label: string; path: string }[] {
  const named: [keyof BatchOutputs, string][] = [
    ["video", "视频"],
    ["subtitle", "字幕"],
    ["bilingual", "双语字幕"],
    ["dub", "配音"],
    ["original", "原文字幕"],
    ["download", "下载的视频"],
  ];
  return named.flatMap(([key, label]) => {
    const path = outputs[key];
    return path ? [{ label, path }] : [];
  });
}

/** The state after one `batch-changed`: the flags, and the one video that changed. */
export function applyBatchChange(state: BatchState, change: BatchChanged): BatchState {
  const { item, reload: _reload, ...flags } = change;
  const items =
    item === undefined
      ? state.items
      : state.items.some((i) => i.id === item.id)
        ? state.items.map((i) => (i.id === item.id ? item : i))
        : state.items;
  return { ...flags, items };
}

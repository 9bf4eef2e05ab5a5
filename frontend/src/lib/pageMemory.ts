/**
 * What the page hands the window to keep while it runs, so that a page whose
 * process was lost (a crash, its memory limit, the session bus gone) comes
 * back as it was: the page shown, the link, the video, the subtitle file
 * (whose cues are read again from it: every edit is saved into it), the dub
 * and the export. The window keeps it in memory for the run only; a new start
 * begins afresh. And what a job that a lost page waited for, and that ended
 * since, leaves in the studio: the rules here are pure, state in and state out.
 */
import { fileNameOf, shownPath, type ExportAudio } from "./paths";
import type {
  DubOutput,
  JobProgress,
  SettingsSection,
  StudioPage,
  StudioVideo,
  WrittenFile,
} from "./types";

/** The page as it is kept: every member has a value, the default when nothing was kept. */
export interface PageSnapshot {
  page: StudioPage;
  settingsSection: SettingsSection;
  url: string;
  video: StudioVideo | null;
  sourceVideoPath: string | null;
  dubPreviewPath: string | null;
  exportAudio: ExportAudio;
  exportPath: string | null;
  exportedPath: string | null;
  speechText: string;
  speechResult: string | null;
  /** The loaded subtitle file; its cues are read again. */
  srtPath: string | null;
  /** Which dubbing flow ran last: where a dub that ended meanwhile belongs. */
  dubOutput: DubOutput | null;
}

export const EMPTY_SNAPSHOT: PageSnapshot = {
  page: "studio",
  settingsSection: "general",
  url: "",
  video: null,
  sourceVideoPath: null,
  dubPreviewPath: null,
  exportAudio: "original",
  exportPath: null,
  exportedPath: null,
  speechText: "",
  speechResult: null,
  srtPath: null,
  dubOutput: null,
};

/** The text the window keeps: the snapshot's members in their declared order. */
export function snapshotText(snapshot: PageSnapshot): string {
  return JSON.stringify(snapshot);
}

type Members = Record<string, unknown>;

const isMembers = (value: unknown): value is Members =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown, fallback: string): string =>
  typeof value === "string" ? value : fallback;
/** A path: a text that is not blank; anything else is none. */
const path = (value: unknown): string | null =>
  typeof value === "string" && value.trim() !== "" ? value : null;
const oneOf = <T>(value: unknown, values: readonly T[], fallback: T): T =>
  (values as readonly unknown[]).includes(value) ? (value as T) : fallback;
/** A size or duration: a finite number that is not negative; anything else is unknown. */
const measure = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;

function keptVideo(value: unknown): StudioVideo | null {
  if (!isMembers(value) || typeof value.title !== "string") return null;
  return {
    title: value.title,
    path: path(value.path),
    duration: measure(value.duration),
    width: measure(value.width),
    height: measure(value.height),
    bytes: measure(value.bytes),
    thumbnail: path(value.thumbnail),
    videoId: text(value.videoId, ""),
  };
}

/**
 * The snapshot the window kept, member by member: a member of the wrong kind
 * takes its default and spoils nothing else; a text that is no JSON object
 * (or none at all) is nothing to restore.
 */
export function restoreSnapshot(kept: unknown): PageSnapshot | null {
  if (typeof kept !== "string") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(kept);
  } catch {
    return null;
  }
  if (!isMembers(parsed)) return null;
  const video = keptVideo(parsed.video);
  return {
    page: oneOf(parsed.page, ["studio", "captions", "speech", "batch", "settings"], "studio"),
    settingsSection: oneOf(
      parsed.settingsSection,
      ["general", "tools", "voice", "account"],
      "general",
    ),
    url: text(parsed.url, ""),
    video,
    // The file the studio works on is the video's, or none without a video.
    sourceVideoPath: video ? path(parsed.sourceVideoPath) : null,
    dubPreviewPath: path(parsed.dubPreviewPath),
    exportAudio: oneOf(parsed.exportAudio, ["original", "dub"], "original"),
    exportPath: path(parsed.exportPath),
    exportedPath: path(parsed.exportedPath),
    speechText: text(parsed.speechText, ""),
    speechResult: path(parsed.speechResult),
    srtPath: path(parsed.srtPath),
    dubOutput: oneOf<DubOutput | null>(parsed.dubOutput, ["dub", "dub-export", "speech"], null),
  };
}

/** The answer of a job command that the lost page waited for, as the window kept it. */
export interface LostAnswer {
  command: string;
  ok: boolean;
  value: unknown;
}

/** What the window says of the job a lost page waited for. */
export interface LostJob {
  running: boolean;
  paused: boolean;
  answer: LostAnswer | null;
}

/** The window's word, read strictly: anything unreadable is no job and no answer. */
export function readLostJob(value: unknown): LostJob {
  if (!isMembers(value)) return { running: false, paused: false, answer: null };
  const answer = value.answer;
  return {
    running: value.running === true,
    paused: value.running === true && value.paused === true,
    answer:
      isMembers(answer) && typeof answer.command === "string" && typeof answer.ok === "boolean"
        ? { command: answer.command, ok: answer.ok, value: answer.value }
        : null,
  };
}

/** What the studio makes of a file a job wrote. */
export type LostFileUse = "subtitle" | "export" | "dub" | "speech" | "video";

/** What a job that ended while its page was lost leaves in the studio. */
export type LostJobEnd =
  /** It failed or was cancelled: its rejection, as the flow would have shown it. */
  | { kind: "failed"; rejection: unknown }
  /**
   * It wrote `file`, which becomes `use`; `progress` is the flow's final
   * record, `answer` the whole answer (a tidy's counts, a download's sizes).
   */
  | {
      kind: "file";
      file: WrittenFile;
      use: LostFileUse;
      progress: JobProgress;
      answer: Record<string, unknown>;
    }
  /** Nothing of it belongs in the studio (a list, an installation). */
  | { kind: "none" };

/** What a job's file becomes, and the final progress record its flow ends with. */
const ends = (use: LostFileUse, phase: string, message: string) => ({
  use,
  progress: { phase, percent: 100, message } satisfies JobProgress,
});

const FILE_USES: Record<string, ReturnType<typeof ends>> = {
  export_video: ends("export", "export", "导出完成"),
  tidy_subtitles: ends("subtitle", "tidy", "字幕已翻译整理"),
  transcribe_media: ends("subtitle", "transcribe", "字幕已识别"),
  extract_embedded_subtitle: ends("subtitle", "extract-subs", "字幕已提取"),
  download_captions: ends("subtitle", "captions", "字幕已保存"),
  download_video: ends("video", "download", "下载完成"),
  dub_video: ends("dub", "omnivoice", "配音已保存"),
};

const SPEECH = ends("speech", "omnivoice", "MP3 已生成");

/**
 * The end of the job a lost page waited for: what its answer leaves in the
 * studio. A dub is the speech page's MP3 when the speech flow started it.
 */
export function lostJobEnd(answer: LostAnswer, dubOutput: DubOutput | null): LostJobEnd {
  if (!answer.ok) return { kind: "failed", rejection: answer.value };
  const known = FILE_USES[answer.command];
  const value = answer.value;
  if (!known || !isMembers(value) || path(value.path) === null) return { kind: "none" };
  const file: WrittenFile = { path: value.path as string };
  if (typeof value.fileId === "string") file.fileId = value.fileId;
  if (typeof value.takenPath === "string") file.takenPath = value.takenPath;
  const { use, progress } = known.use === "dub" && dubOutput === "speech" ? SPEECH : known;
  return { kind: "file", file, use, progress, answer: value };
}

/**
 * The video a download that ended meanwhile leaves: the one the lost page
 * showed while it downloaded (its title and picture), now with the file and
 * its figures, each falling back to what the page knew.
 */
export function downloadedVideo(
  shown: StudioVideo | null,
  path: string,
  answer: Record<string, unknown>,
): StudioVideo {
  return {
    title: shown?.title ?? shownPath(fileNameOf(path)),
    path,
    duration: measure(answer.duration) ?? shown?.duration ?? null,
    width: measure(answer.width) ?? shown?.width ?? null,
    height: measure(answer.height) ?? shown?.height ?? null,
    bytes: measure(answer.bytes),
    thumbnail: shown?.thumbnail ?? null,
    videoId: shown?.videoId ?? "",
  };
}

/**
 * What the user is told of a job's end: the tidy's result in the page's
 * notice; and what the desktop is told of a job the user may not be
 * watching: how a flow ended (shown as a notification when the window is
 * hidden, minimised or not the active one), and, when the window is closed
 * while a flow runs, that it goes on and where its result will be.
 */
import { fileNameOf, tidyOutputPathFor } from "./paths";
import type { JobProgress, TidyResult } from "./types";

export interface TidyNotice {
  notice: string;
  /** A warning when the AI service did not do all of the work it was asked. */
  tone: "success" | "warning";
  /** The final progress message, which a notification of the end shows too. */
  message: string;
}

/** What became of the bilingual file a tidy was asked for. */
export interface TidyBilingual {
  /** Where it is; null when it was not kept. */
  path: string | null;
}

/**
 * A finished tidy of `cueCount` cues in words: what it did, whether some
 * pieces were timed by punctuation, how many parts of a translation the
 * service's replies could not give (they kept their original text), and how
 * many parts of a Chinese tidy the program split by punctuation itself
 * because the replies could not be used: all of them is no AI tidy at all.
 * When a bilingual file was asked for (`bilingual`), where it is, or why
 * there is none.
 */
export function tidyNotice(
  result: Pick<
    TidyResult,
    "translated" | "fallback" | "untranslated" | "splitLocally" | "chunkCount" | "bilingualError"
  >,
  cueCount: number,
  bilingual?: TidyBilingual,
): TidyNotice {
  const told = tidyWork(result, cueCount);
  if (!bilingual) return told;
  if (!result.translated)
    return { ...told, notice: `${told.notice}；字幕本来是中文，没有生成双语字幕` };
  if (result.bilingualError !== undefined)
    return { ...told, notice: `${told.notice}；${result.bilingualError}`, tone: "warning" };
  const said =
    bilingual.path === null ? "双语字幕没有保存" : `双语字幕：${fileNameOf(bilingual.path)}`;
  return { ...told, notice: `${told.notice}；${said}` };
}

/** What the tidy itself did. */
function tidyWork(
  result: Pick<
    TidyResult,
    "translated" | "fallback" | "untranslated" | "splitLocally" | "chunkCount"
  >,
  cueCount: number,
): TidyNotice {
  const ownSplit = !result.translated && result.splitLocally > 0 ? result.splitLocally : 0;
  if (ownSplit > 0 && ownSplit >= result.chunkCount)
    return {
      notice: `AI 服务的回复无法读取，字幕没有经过 AI 整理，由程序按标点自行拆分为 ${cueCount} 条`,
      tone: "warning",
      message: "字幕由程序按标点拆分",
    };
  if (ownSplit > 0)
    return {
      notice: `字幕已整理为 ${cueCount} 条；有 ${ownSplit} 段的 AI 回复无法读取，由程序按标点自行拆分`,
      tone: "warning",
      message: `字幕已整理，${ownSplit} 段由程序按标点拆分`,
    };
  const mode = result.translated ? "翻译并整理" : "整理";
  const split = result.fallback ? "，有些片段按标点拆开" : "";
  const done = `字幕已${mode}为 ${cueCount} 条${split}`;
  const kept = result.untranslated > 0 ? result.untranslated : 0;
  if (kept === 0) return { notice: done, tone: "success", message: "字幕已翻译整理" };
  return {
    notice: `${done}；有 ${kept} 段的 AI 回复无法读取，没有翻译，保留了原文`,
    tone: "warning",
    message: `字幕已翻译整理，${kept} 段保留原文`,
  };
}

export interface DesktopNotice {
  title: string;
  body: string;
  /** Clicking the notification shows this file in the file manager. */
  revealPath: string | null;
}

export interface FlowEnd {
  outcome: "done" | "failed" | "cancelled";
  /** A job of the back end reported progress during the flow: only those are worth a notification. */
  ranJob: boolean;
  /** The banner when the flow ended (a failure's text, or what stopped it early). */
  error: string | null;
  notice: string | null;
  /** The flow's last progress record: a finished flow's final one. */
  progress: JobProgress;
}

/** The files the flows leave their results in. */
export interface FlowResults {
  exportedPath: string | null;
  videoPath: string | null;
  srtPath: string | null;
  dubPath: string | null;
}

export const FAILED_TITLE = "任务失败";
export const UNFINISHED_TITLE = "任务未完成";
export const DONE_TITLE = "任务完成";

/** The file a finished flow made, by its final phase, and whether a click shows it. */
function resultOf(phase: string, results: FlowResults): { path: string | null; reveal: boolean } {
  switch (phase) {
    case "export":
      return { path: results.exportedPath, reveal: true };
    case "download":
      return { path: results.videoPath, reveal: true };
    case "omnivoice":
      return { path: results.dubPath, reveal: false };
    case "captions":
    case "extract-subs":
    case "transcribe":
    case "tidy":
      return { path: results.srtPath, reveal: false };
    default:
      return { path: null, reveal: false };
  }
}

/**
 * The notification of a flow's end in the page's own words: the final
 * progress message ("导出完成") with the file's name, or the failure's text.
 * None for a cancelled flow or one that ran no job.
 */
export function flowEndNotice(end: FlowEnd, results: FlowResults): DesktopNotice | null {
  if (end.outcome === "cancelled" || !end.ranJob) return null;
  if (end.outcome === "failed")
    return { title: FAILED_TITLE, body: end.error ?? "", revealPath: null };
  if (end.error) return { title: UNFINISHED_TITLE, body: end.error, revealPath: null };
  const finished = end.progress.percent === 100 && end.progress.message.trim() !== "";
  const title = finished ? end.progress.message : (end.notice ?? DONE_TITLE);
  const result = finished ? resultOf(end.progress.phase, results) : { path: null, reveal: false };
  const body = result.path
    ? fileNameOf(result.path)
    : end.notice && end.notice !== title
      ? end.notice
      : "";
  return { title, body, revealPath: result.reveal ? result.path : null };
}

/** Where the running job's result will be, as far as the page knows it now. */
export interface PendingPlaces {
  exportPath: string | null;
  outputDir: string;
  srtPath: string | null;
}

export const KEEP_RUNNING_TITLE = "任务仍在进行";

/**
 * The word given once when the user closes the window while a flow runs: the
 * window hides, the job goes on, and this says where its result will be.
 */
export function keepRunningNotice(progress: JobProgress, places: PendingPlaces): DesktopNotice {
  let place: string | null = null;
  switch (progress.phase) {
    case "export":
      place = places.exportPath;
      break;
    case "info":
    case "download":
    case "captions":
      place = places.outputDir || null;
      break;
    case "tidy":
      place = places.srtPath ? tidyOutputPathFor(places.srtPath) : null;
      break;
  }
  const body = `窗口已隐藏，完成后会通知你；再次打开视频字幕可查看进度。${
    place ? `结果将保存到：${place}` : ""
  }`;
  return { title: KEEP_RUNNING_TITLE, body, revealPath: null };
}

/**
 * What the dub's last progress said of its lines, "（新生成 1 段，沿用 199 段）",
 * for the notice of its end; empty when it said nothing of them.
 */
export function dubCountsText(lastProgress: string): string {
  const counts = /^配音完成（(新生成 \d+ 段，沿用 \d+ 段)）$/u.exec(lastProgress.trim());
  return counts ? `（${counts[1]}）` : "";
}

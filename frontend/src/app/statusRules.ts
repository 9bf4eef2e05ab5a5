/** What the status bar shows of the current job. */
import type { JobProgress } from "@/lib/types";

export interface JobView {
  busy: boolean;
  jobPaused: boolean;
  progress: JobProgress;
  /**
   * The question the flow waits on, nothing running meanwhile: whether a
   * file may be replaced ("exists"), or where a finished file its folder
   * refused goes ("kept"); null when none is open.
   */
  asking: AskingKind | null;
}

export const WORKING_TEXT = "处理中…";
export const READY_TEXT = "就绪";
export type AskingKind = "exists" | "kept";

export const ASKING_TEXT = "文件已存在，等你选择：覆盖、另存为或取消";
export const KEPT_ASKING_TEXT = "文件没能保存到这个位置，等你选择：另存为或取消";

/**
 * The state text, from the first rule that applies: what the open question
 * of the flow asks, the paused mark, the running message or the last message.
 */
export function statusText({ busy, jobPaused, progress, asking }: JobView): string {
  const message = progress.message;
  if (busy && asking !== null) return asking === "kept" ? KEPT_ASKING_TEXT : ASKING_TEXT;
  if (jobPaused) return `已暂停 · ${message !== "" ? message : WORKING_TEXT}`;
  if (busy) return message !== "" ? message : WORKING_TEXT;
  return message !== "" ? message : READY_TEXT;
}

/** The bar's fill in percent of the track, or null for the pulsing bar of a job without a percent. */
export function progressFill(percent: number | null): number | null {
  if (percent === null || !Number.isFinite(percent)) return null;
  return clampPercent(percent);
}

/** The percent beside the bar: whole, followed by "%"; empty without a percent. */
export function percentText(percent: number | null): string {
  return percent === null || !Number.isFinite(percent) ? "" : `${Math.round(percent)}%`;
}

export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

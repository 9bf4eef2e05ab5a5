/** What the status bar shows of the current job. */
import type { JobProgress } from "@/lib/types";

export interface JobView {
  busy: boolean;
  jobPaused: boolean;
  progress: JobProgress;
  /** The flow waits on the user's answer to whether a file may be replaced: nothing runs meanwhile. */
  asking: boolean;
}

export const WORKING_TEXT = "处理中…";
export const READY_TEXT = "就绪";
export const ASKING_TEXT = "文件已存在，等你选择：覆盖、另存为或取消";

/**
 * The state text, from the first rule that applies: the question the flow
 * waits on, the paused mark, the running message or the last message.
 */
export function statusText({ busy, jobPaused, progress, asking }: JobView): string {
  const message = progress.message;
  if (busy && asking) return ASKING_TEXT;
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

/** What the status bar shows of the current job. */
import type { JobProgress } from "@/lib/types";

export interface JobView {
  busy: boolean;
  jobPaused: boolean;
  progress: JobProgress;
}

export const WORKING_TEXT = "处理中…";
export const READY_TEXT = "就绪";

/** The state text: the paused mark, the running message or the last message, from the first rule that applies. */
export function statusText({ busy, jobPaused, progress }: JobView): string {
  const message = progress.message;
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

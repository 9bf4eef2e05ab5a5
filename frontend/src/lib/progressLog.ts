/** The progress log: the latest job messages, oldest dropped first. */

export const PROGRESS_LOG_LIMIT = 100;

/** Appends an entry (the flows' failure texts: no duplicate check). */
export function appendLogEntry(log: readonly string[], entry: string): string[] {
  const next = [...log, entry];
  return next.length > PROGRESS_LOG_LIMIT ? next.slice(next.length - PROGRESS_LOG_LIMIT) : next;
}

/** Whether a "job-progress" message goes to the log: not the frequent download and export ticks, not a repeat. */
export function logsProgressMessage(log: readonly string[], message: string): boolean {
  if (message.startsWith("正在下载") || message.startsWith("正在导出")) return false;
  return log.length === 0 || log[log.length - 1] !== message;
}

/** The log after one "job-progress" message. */
export function appendProgressMessage(log: readonly string[], message: string): readonly string[] {
  return logsProgressMessage(log, message) ? appendLogEntry(log, message) : log;
}

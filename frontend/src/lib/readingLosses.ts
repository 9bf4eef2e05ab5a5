/** What the user is told on loading a subtitle file whose reading left something out. */
import type { SubtitleReadingLosses } from "./types";

/** Before the first save over the file. */
export const KEEP_ORIGINAL_TEXT = "第一次保存时，原文件会先另存一份在它旁边。";
/** Once a save has kept it. */
export const ORIGINAL_KEPT_TEXT = "保存前已把原文件另存在它旁边。";

/**
 * The notice for what a reading lost: the entries left out (how many, the
 * first few by their number, or by the line they begin on where they have
 * none), the lines that belong to no entry, the bytes shown as U+FFFD, and
 * what happens to the original; null when nothing was lost.
 */
export function readingLossText(losses: SubtitleReadingLosses, kept: boolean): string | null {
  const parts: string[] = [];
  if (losses.skippedEntries > 0) {
    const named = losses.skipped.map((entry) =>
      entry.number !== null ? `第 ${entry.number} 条` : `第 ${entry.line} 行起的一段`,
    );
    const more = losses.skippedEntries > named.length ? " 等" : "";
    const which = named.length > 0 ? `（${named.join("、")}${more}）` : "";
    parts.push(`有 ${losses.skippedEntries} 条字幕未能读出${which}。`);
  }
  if (losses.droppedLines > 0) {
    parts.push(`有 ${losses.droppedLines} 行不属于任何条目的文字未能读出。`);
  }
  if (losses.replaced > 0) {
    parts.push(`有 ${losses.replaced} 处文字无法按文件的编码读出，显示为“\uFFFD”。`);
  }
  if (parts.length === 0) return null;
  return parts.join("") + (kept ? ORIGINAL_KEPT_TEXT : KEEP_ORIGINAL_TEXT);
}

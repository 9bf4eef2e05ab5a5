/**
 * What the page tells the user once after a save of the loaded subtitle file
 * did more than write it: the back end kept the file's own bytes beside it
 * because another program had changed the file since the page loaded or
 * wrote it, could not keep them, or found the file deleted. The original of
 * a file read with losses, kept as the load's notice said it would be, is
 * shown under the cue list's header instead.
 */
import type { SavedSubtitle } from "@/lib/types";

/** The notice for a save's answer; null when there is nothing to tell. */
export function savedSubtitleNotice(saved: SavedSubtitle | null | undefined): string | null {
  if (!saved) return null;
  const { keptOriginal, changedOutside, copyFailed } = saved;
  if (changedOutside === "deleted") return "字幕文件已在别处被删除，已按当前的字幕重新保存";
  if (changedOutside) {
    if (keptOriginal) return `字幕文件在别处被改过，保存前已将那一版另存为：${keptOriginal}`;
    if (copyFailed)
      return `字幕文件在别处被改过，但没能另存那一版（${copyFailed}），已按当前的字幕保存`;
    return null;
  }
  if (keptOriginal) return null;
  if (copyFailed)
    return `字幕文件里有未能读出的内容，但没能保留原文件（${copyFailed}），已按当前的字幕保存`;
  return null;
}

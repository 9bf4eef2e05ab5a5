/**
 * What the page tells the user once after a save of the loaded subtitle file
 * did more than write it: the back end kept the file's own bytes beside it
 * because another program had changed the file since the page loaded or
 * wrote it (without that copy it refuses the save, and its text is the
 * failure), could not keep the file's own bytes, found the file deleted, or
 * wrote the file
 * in UTF-8 because its own encoding could not hold the text (or it had lines
 * in several). The save succeeded: the page tells these in amber. The original of a file read with losses, kept as the load's
 * notice said it would be, is shown under the cue list's header instead.
 */
import type { SavedSubtitle } from "@/lib/types";

/** Why the file is UTF-8 now; null when the save kept its encoding. */
function utf8Text(saved: SavedSubtitle): string | null {
  const converted = saved.savedAsUtf8;
  if (!converted) return null;
  const from = converted.from.map((e) => e.label).join("、");
  return converted.mixed
    ? `字幕文件混用了 ${from} 编码，已统一改用 UTF-8 保存`
    : `字幕里有 ${from} 编码写不下的字，已改用 UTF-8 保存`;
}

/** The notice for a save's answer; null when there is nothing to tell. */
export function savedSubtitleNotice(saved: SavedSubtitle | null | undefined): string | null {
  if (!saved) return null;
  const { keptOriginal, changedOutside, copyFailed } = saved;
  const utf8 = utf8Text(saved);
  const also = (text: string) => (utf8 ? `${text}；${utf8}` : text);
  if (changedOutside === "deleted") return also("字幕文件已在别处被删除，已按当前的字幕重新保存");
  if (changedOutside) {
    // Without its copy the back end refuses the save: its text is the failure.
    if (keptOriginal) return also(`字幕文件在别处被改过，保存前已将那一版另存为：${keptOriginal}`);
    return utf8;
  }
  if (utf8) {
    if (keptOriginal) return `${utf8}，原文件已另存为：${keptOriginal}`;
    if (copyFailed) return `${utf8}，但没能保留原文件（${copyFailed}）`;
    return utf8;
  }
  if (keptOriginal) return null;
  if (copyFailed)
    return `字幕文件里有未能读出的内容，但没能保留原文件（${copyFailed}），已按当前的字幕保存`;
  return null;
}

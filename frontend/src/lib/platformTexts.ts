/**
 * Dialog texts that name Windows-only things, said here in Linux terms (the
 * rest of the wording unchanged). A Windows build would use "选择 yt-dlp.exe" /
 * "选择 ffmpeg.exe" with one filter "可执行文件" for "exe"; on Linux programs
 * carry no extension, so the dialog shows every file.
 */
import type { PickPathOptions } from "./bridge";

export const TOOL_PICKERS: Record<"ytdlp" | "ffmpeg", PickPathOptions> = {
  ytdlp: { title: "选择 yt-dlp" },
  ffmpeg: { title: "选择 ffmpeg" },
};

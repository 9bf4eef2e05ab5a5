/**
 * Texts that name Windows-only things, said here in Linux terms (the rest of
 * the wording unchanged). A Windows build would use "指定 yt-dlp.exe",
 * "选择 yt-dlp.exe" with one filter "可执行文件" for "exe", and send the user
 * to "Windows 的隐私设置" for the microphone; on Linux programs carry no
 * extension, so the dialog shows every file.
 */
import type { PickPathOptions } from "./bridge";

export const TOOL_PICKERS: Record<"ytdlp" | "ffmpeg", PickPathOptions> = {
  ytdlp: { title: "选择 yt-dlp" },
  ffmpeg: { title: "选择 ffmpeg" },
};

/** The buttons of the components card that pick a program by hand. */
export const TOOL_PICK_LABELS: Record<"ytdlp" | "ffmpeg", string> = {
  ytdlp: "指定 yt-dlp",
  ffmpeg: "指定 ffmpeg",
};

/** The microphone was refused. */
export const MICROPHONE_DENIED_TEXT =
  "没有麦克风权限。请在系统的隐私设置里允许桌面应用使用麦克风，然后重试。";

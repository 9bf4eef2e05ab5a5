// User-visible texts that name a platform's own files or remedies. This is the
// Linux wording; a Windows build would name the .exe files and winget.
#pragma once

#include <string_view>

namespace korvinta::platform::texts {

inline constexpr std::string_view kYtdlpMissing =
    "未找到 yt-dlp。请在左侧点击「安装组件」，或手动指定 yt-dlp。也可以先执行：sudo apt install yt-dlp";
inline constexpr std::string_view kFfmpegMissing =
    "未找到 ffmpeg 和 ffprobe。请在设置里安装组件，或手动指定 ffmpeg。也可以先执行：sudo apt install ffmpeg";
inline constexpr std::string_view kChooseExecutable = "请选择可执行文件";
inline constexpr std::string_view kFfmpegManualInstallHint = "也可以手动安装后指定 ffmpeg：sudo apt install ffmpeg";
inline constexpr std::string_view kOpenFileManagerFailedPrefix = "无法打开文件管理器：";
// The browser could not be opened; {} is the opener's exit status (where the
// Windows shell gives its error number), or the system's description when
// the opener could not be started at all.
inline constexpr std::string_view kOpenBrowserFailed = "无法打开浏览器（错误 {}）";
inline constexpr std::string_view kYtdlpDownloadNotExecutable =
    "下载到的 yt-dlp 不是可执行文件，可能被网络拦截。请手动指定 yt-dlp。";
inline constexpr std::string_view kArchiveLacksFfmpeg = "压缩包里没有 ffmpeg";
inline constexpr std::string_view kArchiveLacksFfprobe = "压缩包里没有 ffprobe";
// Program names as they are looked up and stored.
inline constexpr std::string_view kYtdlpProgram = "yt-dlp";
inline constexpr std::string_view kFfmpegProgram = "ffmpeg";
inline constexpr std::string_view kFfprobeProgram = "ffprobe";
inline constexpr std::string_view kWhisperProgram = "whisper-cli";

}  // namespace korvinta::platform::texts

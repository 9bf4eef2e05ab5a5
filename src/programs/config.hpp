// "config.json" in the application data folder: the user's own choice of a
// yt-dlp and an ffmpeg program. Every other setting lives in the page.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"

namespace korvinta::programs {

struct ToolConfig {
  std::optional<std::string> ytdlp_path;
  std::optional<std::string> ffmpeg_path;
  bool operator==(const ToolConfig&) const = default;
};

// The strict reader: the file is taken whole or not at all. Nothing (both
// unset) for a byte-order mark or anything but JSON white space around the
// object, a top level that is not an object, either key named twice or
// holding anything but a string or null. Other keys are ignored.
ToolConfig parse_tool_config(std::string_view text);

// The written form: two-blank indentation, both keys in order, null for an
// unset path, no line break at the end. Fails for text that is not UTF-8.
std::expected<std::string, std::string> render_tool_config(const ToolConfig& config);

// The current configuration; never fails (a missing, unreadable or malformed
// file counts as empty).
ToolConfig read_tool_config(const platform::EnvReader& env = platform::process_env());

// Checks and stores one chosen program: `kind` "ytdlp" or "ffmpeg" (exact),
// `path` trimmed of white space. Errors: "文件不存在", "请选择可执行文件",
// "未知组件", "无法保存设置：{}". The file is replaced through a temporary
// file and a rename.
std::expected<void, std::string> store_tool_path(std::string_view kind, std::string_view path,
                                                 const platform::EnvReader& env = platform::process_env());

}  // namespace korvinta::programs

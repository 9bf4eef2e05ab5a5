// The whole picture of the tools for the settings page: which programs are
// run, their versions, the default output folder and the system proxy.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"

namespace korvinta::programs {

struct ToolStatus {
  std::optional<std::string> ytdlp_path;
  std::optional<std::string> ytdlp_version;
  std::optional<std::string> ffmpeg_path;
  std::optional<std::string> ffmpeg_version;
  std::optional<std::string> ffprobe_path;
  std::string output_dir;
  bool ready = false;
  std::optional<std::string> system_proxy;
  bool system_proxy_enabled = false;
};

// The record for the page: the nine keys in order.
nlohmann::ordered_json to_json(const ToolStatus& status);

// Looks the tools up, asks yt-dlp and ffmpeg for their versions (one after
// the other, each under a time limit) and reads the system proxy. Never fails.
ToolStatus collect_tool_status(const platform::EnvReader& env = platform::process_env());

// Stores a chosen program (see store_tool_path) and answers the fresh status.
std::expected<ToolStatus, std::string> save_tool_path(std::string_view kind, std::string_view path,
                                                      const platform::EnvReader& env = platform::process_env());

}  // namespace korvinta::programs

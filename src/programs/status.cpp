/*
 * Gathers the tool picture for the settings page and turns it into a JSON record.
 * collect_tool_status looks yt-dlp and ffmpeg up afresh, runs each one found for its version and
 * reads the system proxy; save_tool_path stores a chosen program first and then collects again, so
 * its answer already reflects the choice. Paths pass through sanitize_utf8 before they become
 * text.
 */
#include "programs/status.hpp"

#include "common/text.hpp"
#include "net/proxy.hpp"
#include "platform/app_folders.hpp"
#include "programs/config.hpp"
#include "programs/lookup.hpp"

namespace korvinta::programs {

namespace {

std::string path_text(const std::filesystem::path& path) { return common::sanitize_utf8(path.string()); }

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  // JSON null stands in for an absent value, so every key is present in the record.
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ToolStatus& s) {
  nlohmann::ordered_json out;
  out["ytdlpPath"] = optional_text(s.ytdlp_path);
  out["ytdlpVersion"] = optional_text(s.ytdlp_version);
  out["ffmpegPath"] = optional_text(s.ffmpeg_path);
  out["ffmpegVersion"] = optional_text(s.ffmpeg_version);
  out["ffprobePath"] = optional_text(s.ffprobe_path);
  out["outputDir"] = s.output_dir;
  out["ready"] = s.ready;
  out["systemProxy"] = optional_text(s.system_proxy);
  out["systemProxyEnabled"] = s.system_proxy_enabled;
  return out;
}

ToolStatus collect_tool_status(const platform::EnvReader& env) {
  ToolStatus status;
  status.output_dir = path_text(platform::default_output_dir(env));
  const auto ytdlp = find_ytdlp(env);
  const auto ffmpeg = find_ffmpeg(env);
  if (ytdlp) {
    status.ytdlp_path = path_text(*ytdlp);
    // --ignore-config keeps the user's yt-dlp configuration files out of the version run.
    status.ytdlp_version = tool_version(*ytdlp, {"--ignore-config", "--version"});
  }
  if (ffmpeg) {
    status.ffmpeg_path = path_text(ffmpeg->ffmpeg);
    status.ffprobe_path = path_text(ffmpeg->ffprobe);
    status.ffmpeg_version = tool_version(ffmpeg->ffmpeg, {"-version"});
  }
  // A program that was found but whose version could not be read leaves ready false.
  status.ready = status.ytdlp_version && status.ffmpeg_version && status.ffprobe_path;
  const net::SystemProxy proxy = net::detect_system_proxy(env);
  status.system_proxy = proxy.proxy;
  status.system_proxy_enabled = proxy.enabled;
  return status;
}

std::expected<ToolStatus, std::string> save_tool_path(std::string_view kind, std::string_view path,
                                                      const platform::EnvReader& env) {
  // A failure to store answers its text without collecting status.
  if (auto stored = store_tool_path(kind, path, env); !stored) return std::unexpected(stored.error());
  return collect_tool_status(env);
}

}  // namespace korvinta::programs

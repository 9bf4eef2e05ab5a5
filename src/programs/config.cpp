/*
 * Keeps the user's chosen yt-dlp and ffmpeg paths in config.json in the application data folder.
 * read_tool_config reads the file and hands it to parse_tool_config, which accepts it only as one
 * JSON object whose two path members are strings or null, and answers an empty config for anything
 * else. store_tool_path checks the chosen file, then under one process-wide lock reads the current
 * config, sets one member, renders it and replaces the file with mode 0600.
 */
#include "programs/config.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/json.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "platform/app_folders.hpp"
#include "platform/executable.hpp"
#include "platform/texts.hpp"

namespace korvinta::programs {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kConfigSizeLimit = 1 << 20;
constexpr std::string_view kConfigName = "config.json";

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Three answers: a missing or null member gives an engaged outer optional holding nothing, a
// string gives it holding the string, and any other value gives an empty outer optional, which
// makes the whole file count as malformed.
std::optional<std::optional<std::string>> path_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

ToolConfig parse_tool_config(std::string_view text) {
  // Only JSON's four blanks may stand before the object (no byte-order mark).
  size_t first = 0;
  while (first < text.size() && is_json_blank(text[first])) ++first;
  // Empty or all-blank text, a byte-order mark or any first byte but '{' gives both paths unset.
  if (first == text.size() || text[first] != '{') return {};
  // The predicate answers true only for the two path keys at the top level (an empty place), not
  // for keys of the same names inside nested values.
  const auto parsed = common::parse_json_strict(text, [](common::JsonPlace place, std::string_view key) {
    return place.empty() && (key == "ytdlp_path" || key == "ffmpeg_path");
  });
  if (!parsed || !parsed->is_object()) return {};
  auto ytdlp = path_member(*parsed, "ytdlp_path");
  auto ffmpeg = path_member(*parsed, "ffmpeg_path");
  // One bad member voids both: {"ytdlp_path": "/a", "ffmpeg_path": 5} gives both unset, not yt-dlp
  // alone.
  if (!ytdlp || !ffmpeg) return {};
  return ToolConfig{std::move(*ytdlp), std::move(*ffmpeg)};
}

std::expected<std::string, std::string> render_tool_config(const ToolConfig& config) {
  // ordered_json keeps insertion order, so ytdlp_path is always written before ffmpeg_path.
  nlohmann::ordered_json out;
  out["ytdlp_path"] = config.ytdlp_path ? nlohmann::ordered_json(*config.ytdlp_path) : nullptr;
  out["ffmpeg_path"] = config.ffmpeg_path ? nlohmann::ordered_json(*config.ffmpeg_path) : nullptr;
  try {
    return out.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

ToolConfig read_tool_config(const platform::EnvReader& env) {
  const auto dir = platform::app_data_dir(env);
  if (!dir) return {};
  const auto text = common::read_small_file(*dir / kConfigName, kConfigSizeLimit);
  if (!text) return {};
  return parse_tool_config(*text);
}

std::expected<void, std::string> store_tool_path(std::string_view kind, std::string_view path,
                                                 const platform::EnvReader& env) {
  // The check and the stored value both use the trimmed path, so " /usr/bin/ffmpeg " is saved as
  // "/usr/bin/ffmpeg".
  const std::string trimmed(common::trim_unicode(path));
  switch (platform::check_executable(trimmed)) {
    case platform::ExecutableCheck::kMissing: return std::unexpected(std::string("文件不存在"));
    case platform::ExecutableCheck::kNotExecutable:
      return std::unexpected(std::string(platform::texts::kChooseExecutable));
    case platform::ExecutableCheck::kExecutable: break;
  }
  // The kind is checked only after the file, so an unknown kind with a missing file reports
  // "文件不存在".
  if (kind != "ffmpeg" && kind != "ytdlp") return std::unexpected(std::string("未知组件"));
  // Two choices stored at once must both survive: the read, the change and
  // the write of the file happen under one lock.
  static std::mutex writers;
  const std::lock_guard lock(writers);
  // A missing or malformed file reads as empty here, so the rewrite then holds only the path just
  // chosen.
  ToolConfig config = read_tool_config(env);
  if (kind == "ffmpeg") {
    config.ffmpeg_path = trimmed;
  } else {
    config.ytdlp_path = trimmed;
  }
  auto fail = [](const std::string& why) { return std::unexpected("无法保存设置：" + why); };
  auto dir = platform::ensure_app_data_dir(env);
  if (!dir) return fail(dir.error());
  auto text = render_tool_config(config);
  if (!text) return fail(text.error());
  if (auto written = files::write_file_atomic(*dir / kConfigName, *text, {.mode = 0600}); !written) {
    return fail(written.error());
  }
  return {};
}

}  // namespace korvinta::programs

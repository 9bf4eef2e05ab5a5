/*
 * Decides which yt-dlp, ffmpeg and ffprobe run: each lookup tries the path stored in the tool
 * config, then the folders of PATH, then the tools folder. Every candidate passes through
 * executable_at, so an answer is always an executable given as an absolute path, and find_ffmpeg
 * accepts a source only when pair_with_ffprobe finds an ffprobe for it. tool_version runs a
 * program through the process probe and hands its stdout to version_from_output, which keeps the
 * first line and cuts a version word from it.
 */
#include "programs/lookup.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/text.hpp"
#include "platform/app_folders.hpp"
#include "platform/executable.hpp"
#include "platform/texts.hpp"
#include "process/probe.hpp"
#include "programs/config.hpp"

namespace korvinta::programs {
namespace fs = std::filesystem;

namespace {

bool is_executable(const fs::path& path) {
  return platform::check_executable(path) == platform::ExecutableCheck::kExecutable;
}

// An executable as an absolute path: a job runs its programs from another
// working folder, where a relative one would name something else or nothing.
std::optional<fs::path> executable_at(const fs::path& candidate) {
  if (!is_executable(candidate)) return std::nullopt;
  std::error_code ec;
  fs::path absolute = fs::absolute(candidate, ec);
  if (ec) return std::nullopt;
  // ".." after a symbolic link climbs from the link's target, so the tidied
  // path is answered only when it names the same file.
  fs::path normal = absolute.lexically_normal();
  // fs::equivalent also answers false when it fails, so unless both paths surely name one file the
  // untidied path is kept; "/opt/link/../bin/ffmpeg" becomes "/opt/bin/ffmpeg" only when that is
  // the same file.
  if (normal != absolute && !fs::equivalent(normal, absolute, ec)) return absolute;
  return normal;
}

std::optional<fs::path> configured(const std::optional<std::string>& stored) {
  // An absent or empty stored path, or one that is not executable, answers nothing, and the
  // callers then go on to PATH.
  if (!stored || stored->empty()) return std::nullopt;
  return executable_at(*stored);
}

// Only from a tools folder that no one else can change.
std::optional<fs::path> in_tools_dir(std::string_view name, const platform::EnvReader& env) {
  const auto dir = platform::tools_dir(env);
  if (!dir) return std::nullopt;
  return executable_at(*dir / name);
}

// Splits off the first word (Unicode white space delimits) of `text`.
std::string_view first_word(std::string_view text) {
  text = common::trim_unicode(text);
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return text.substr(0, static_cast<size_t>(start));
  }
  return text;
}

// The first `count` characters of a UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  // U8_FWD_1 steps one whole code point, so the cut counts characters rather than bytes and never
  // splits a sequence.
  for (size_t n = 0; n < count && i < length; ++n) U8_FWD_1(text.data(), i, length);
  return text.substr(0, static_cast<size_t>(i));
}

}  // namespace

std::optional<fs::path> find_in_path(std::string_view name, const platform::EnvReader& env) {
  const auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(*path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry, as between the colons of "/usr/bin::/bin", means the current folder, so that
    // PATH tries /usr/bin, . and /bin in turn.
    const fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
    if (auto found = executable_at(candidate)) return found;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_ytdlp(const platform::EnvReader& env) {
  if (auto chosen = configured(read_tool_config(env).ytdlp_path)) return chosen;
  if (auto on_path = find_in_path(platform::texts::kYtdlpProgram, env)) return on_path;
  return in_tools_dir(platform::texts::kYtdlpProgram, env);
}

std::optional<FfmpegPaths> pair_with_ffprobe(const fs::path& ffmpeg, const platform::EnvReader& env) {
  const fs::path folder = ffmpeg.parent_path();
  // Without a folder to look in, nothing is answered, and PATH is not tried either.
  if (folder.empty() || folder == ffmpeg) return std::nullopt;
  if (auto beside = executable_at(folder / platform::texts::kFfprobeProgram)) return FfmpegPaths{ffmpeg, *beside};
  if (auto on_path = find_in_path(platform::texts::kFfprobeProgram, env)) return FfmpegPaths{ffmpeg, *on_path};
  return std::nullopt;
}

std::optional<FfmpegPaths> find_ffmpeg(const platform::EnvReader& env) {
  // A configured ffmpeg without an ffprobe does not stop the search: the next source is tried.
  if (auto chosen = configured(read_tool_config(env).ffmpeg_path)) {
    if (auto pair = pair_with_ffprobe(*chosen, env)) return pair;
  }
  if (auto on_path = find_in_path(platform::texts::kFfmpegProgram, env)) {
    if (auto pair = pair_with_ffprobe(*on_path, env)) return pair;
  }
  if (auto installed = in_tools_dir(platform::texts::kFfmpegProgram, env)) {
    if (auto pair = pair_with_ffprobe(*installed, env)) return pair;
  }
  return std::nullopt;
}

std::expected<FfmpegPaths, std::string> require_ffmpeg(const platform::EnvReader& env) {
  if (auto found = find_ffmpeg(env)) return *found;
  return std::unexpected(std::string(platform::texts::kFfmpegMissing));
}

std::optional<std::string> version_from_output(std::string_view stdout_bytes) {
  const std::string text = common::sanitize_utf8(stdout_bytes);
  std::string_view line(text);
  if (const size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = common::trim_unicode(line);
  if (line.empty()) return std::nullopt;
  constexpr std::string_view kFfmpegPrefix = "ffmpeg version ";
  if (line.starts_with(kFfmpegPrefix)) {
    const std::string_view word = first_word(line.substr(kFfmpegPrefix.size()));
    return std::string(word.substr(0, word.find('-')));
  }
  return std::string(first_chars(first_word(line), 40));
}

std::optional<std::string> tool_version(const fs::path& exe, std::vector<std::string> args,
                                        std::chrono::milliseconds time_limit) {
  auto probe = process::run_probe({.program = exe.string(), .args = std::move(args), .time_limit = time_limit});
  if (!probe || probe->timed_out) return std::nullopt;
  return version_from_output(probe->stdout_text);
}

}  // namespace korvinta::programs

// Running ffprobe: a short probe with a time limit, outside the job controls.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.hpp"
#include "export/media_probe.hpp"
#include "export/probe_cache.hpp"
#include "process/probe.hpp"
#include "process/runner.hpp"

namespace korvinta::exporter {
namespace {

using Error = std::unexpected<std::string>;
using namespace std::chrono_literals;

// Long enough for a large file on a slow disk, short enough that a stuck
// ffprobe (a dead network mount) does not hold a worker forever.
constexpr auto kProbeTimeLimit = 60s;
// 16 << 20 is 16,777,216 bytes (16 MiB), the output_cap given to run_probe for ffprobe's JSON
// report.
constexpr std::size_t kReportCap = 16 << 20;

}  // namespace

// Checks that the media is a readable regular file, then runs ffprobe for a JSON report of its
// streams and format and answers its standard output as sanitized UTF-8.
std::expected<std::string, std::string> run_ffprobe_json(const std::filesystem::path& ffprobe,
                                                         const std::filesystem::path& media) {
  struct stat st {};
  // An empty path, a failed stat, a directory or device, and an unreadable file all give the same
  // error.
  if (media.empty() || ::stat(media.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(media.c_str(), R_OK) != 0) {
    return Error("找不到视频文件");
  }
  // An absolute path can never read as one of ffprobe's options.
  std::error_code ec;
  // When absolute fails, ec is set and the path is passed as given.
  const auto absolute = std::filesystem::absolute(media, ec);
  process::ProbeCommand command{
      .program = ffprobe.string(),
      .args = {"-v", "error", "-print_format", "json", "-show_streams", "-show_format",
               (ec ? media : absolute).string()},
      .time_limit = kProbeTimeLimit,
      .output_cap = kReportCap,
      .env = {},
  };
  auto run = process::run_probe(command);
  if (!run) return Error(fmt::format("无法运行 ffprobe：{}", run.error()));
  if (run->timed_out) {
    return Error(fmt::format("无法读取视频信息：ffprobe 在 {} 秒内没有结束", kProbeTimeLimit.count()));
  }
  if (!run->succeeded()) {
    // On failure the message carries the last eight lines of sanitized stderr, or none when stderr
    // is empty.
    const auto lines = process::last_lines(common::sanitize_utf8(run->stderr_text), 8);
    return Error(lines.empty() ? std::string("无法读取视频信息") : fmt::format("无法读取视频信息：{}", lines));
  }
  return common::sanitize_utf8(run->stdout_text);
}

// Parse errors are prefixed; the report's reduced fields come from reduce_ffprobe_output.
std::expected<MediaInfo, std::string> probe_media_info(const std::filesystem::path& ffprobe,
                                                       const std::filesystem::path& media) {
  auto report = run_ffprobe_json(ffprobe, media);
  if (!report) return Error(report.error());
  auto parsed = parse_ffprobe_output(*report);
  if (!parsed) return Error(fmt::format("无法解析视频信息：{}", parsed.error()));
  MediaInfo info = reduce_ffprobe_output(*parsed);
  struct stat st {};
  // The size comes from a second stat; if that fails now, the size is 0 rather than an error.
  info.size = ::stat(media.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return info;
}

std::expected<MediaProbe, std::string> probe_media(const std::filesystem::path& ffprobe, std::string_view path,
                                                   ProbeCache* cache) {
  const std::string trimmed(common::trim_unicode(path));
  // The trimmed path is the one probed, with or without the cache, and the one answered in
  // MediaProbe.
  auto info = cache ? probe_media_info(*cache, ffprobe, trimmed) : probe_media_info(ffprobe, trimmed);
  if (!info) return Error(info.error());
  return MediaProbe{trimmed, info->duration, info->width, info->height, info->size};
}

}  // namespace korvinta::exporter

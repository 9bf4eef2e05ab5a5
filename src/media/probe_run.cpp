// Running ffprobe: a short probe with a time limit outside a job, under the
// job controls inside one.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/job_control.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "media/probe.hpp"
#include "media/probe_cache.hpp"
#include "process/probe.hpp"
#include "process/runner.hpp"

namespace korvinta::media {
namespace {

using Error = std::unexpected<std::string>;

constexpr std::size_t kReportCap = 16 << 20;

std::string failure_text(std::string_view stderr_text) {
  return explain_probe_failure(process::last_lines(common::sanitize_utf8(stderr_text), 8));
}

// Under the job's controls, without a time limit. The runner keeps the
// newest bytes of a stream; a report cut that way is no longer JSON and
// reads as unreadable.
std::expected<std::string, std::string> run_in_job(const std::string& program, std::vector<std::string> args,
                                                   JobState& job) {
  auto run = process::run_process_captured({.program = program, .args = std::move(args)}, job);
  if (!run) {
    if (run.error() == common::kCancelledText) return Error(run.error());
    return Error(explain_probe_failure(run.error()));
  }
  return common::sanitize_utf8(run->stdout_text);
}

std::expected<std::string, std::string> run_with_time_limit(const std::string& program, std::vector<std::string> args,
                                                            std::chrono::milliseconds time_limit) {
  auto run = process::run_probe(
      {.program = program, .args = std::move(args), .time_limit = time_limit, .output_cap = kReportCap, .env = {}});
  if (!run) return Error(fmt::format("无法运行 ffprobe：{}", run.error()));
  if (run->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    return Error(fmt::format("无法读取视频信息：ffprobe 在 {} 秒内没有结束", seconds));
  }
  if (!run->succeeded()) return Error(failure_text(run->stderr_text));
  return common::sanitize_utf8(run->stdout_text);
}

}  // namespace

std::expected<std::string, std::string> run_ffprobe_json(const std::filesystem::path& ffprobe,
                                                         const std::filesystem::path& media, const FfprobeRun& run) {
  struct stat st {};
  if (media.empty() || ::stat(media.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(media.c_str(), R_OK) != 0) {
    return Error("找不到视频文件");
  }
  // An absolute path can never read as one of ffprobe's options.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(media, ec);
  std::vector<std::string> args{
      "-v", "error", "-print_format", "json", "-show_streams", "-show_format", (ec ? media : absolute).string()};
  if (run.job != nullptr) return run_in_job(ffprobe.string(), std::move(args), *run.job);
  return run_with_time_limit(ffprobe.string(), std::move(args), run.time_limit);
}

std::expected<MediaInfo, std::string> probe_media_info(const std::filesystem::path& ffprobe,
                                                       const std::filesystem::path& media, const FfprobeRun& run) {
  auto report = run_ffprobe_json(ffprobe, media, run);
  if (!report) return Error(report.error());
  auto parsed = parse_ffprobe_output(*report);
  if (!parsed) return Error(fmt::format("无法解析视频信息：{}", parsed.error()));
  MediaInfo info = reduce_ffprobe_output(*parsed);
  struct stat st {};
  info.size = ::stat(media.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return info;
}

std::expected<MediaProbe, std::string> probe_media(const std::filesystem::path& ffprobe, std::string_view path,
                                                   ProbeCache* cache) {
  const std::string trimmed(common::trim_unicode(path));
  auto info = cache ? probe_media_info(*cache, ffprobe, trimmed) : probe_media_info(ffprobe, trimmed);
  if (!info) return Error(info.error());
  return MediaProbe{trimmed, info->duration, info->width, info->height, info->size};
}

std::expected<double, std::string> probe_media_duration(const std::string& ffprobe, const std::string& file,
                                                        JobState& state) {
  auto done = process::run_process_captured({ffprobe, probe_duration_args(file)}, state);
  if (!done) return std::unexpected(std::move(done.error()));
  const auto seconds = common::parse_double(common::trim_unicode(done->stdout_text));
  if (!seconds || !(*seconds > 0)) return std::unexpected(std::string("无法读取媒体时长"));
  return *seconds;
}

}  // namespace korvinta::media

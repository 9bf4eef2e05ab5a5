// Listing and extracting embedded subtitle tracks with ffprobe and ffmpeg.
#include <fmt/format.h>

#include "common/text.hpp"
#include "export/embedded_tracks.hpp"
#include "export/export_job.hpp"
#include "export/file_signature.hpp"
#include "export/media_probe.hpp"
#include "process/job_slot.hpp"
#include "process/runner.hpp"

namespace korvinta::exporter {
namespace {

namespace fs = std::filesystem;
using Error = std::unexpected<std::string>;

constexpr std::string_view kPhase = "extract-subs";

}  // namespace

std::expected<std::vector<EmbeddedSubtitleTrack>, std::string> list_embedded_subtitles(const fs::path& ffprobe,
                                                                                       std::string_view path) {
  auto report = run_ffprobe_json(ffprobe, std::string(common::trim_unicode(path)));
  if (!report) return Error(report.error());
  return list_subtitle_tracks(*report);
}

std::expected<fs::path, std::string> extract_embedded_subtitle(const AppHandle& app, JobState& state,
                                                               const fs::path& ffmpeg, const fs::path& ffprobe,
                                                               std::string_view video_path,
                                                               std::uint32_t stream_index) {
  // Absolute, so ffmpeg can never read the path as an option and the answer
  // names the file fully.
  std::error_code ec;
  fs::path video(std::string(common::trim_unicode(video_path)));
  if (!video.empty()) {
    if (auto absolute = fs::absolute(video, ec); !ec) video = absolute;
  }
  auto report = run_ffprobe_json(ffprobe, video, {.job = &state});
  if (!report) return Error(report.error());
  auto tracks = list_subtitle_tracks(*report);
  if (!tracks) return Error(tracks.error());
  const auto track = std::ranges::find(*tracks, stream_index, &EmbeddedSubtitleTrack::index);
  if (track == tracks->end()) return Error("找不到这条字幕轨道");
  if (!track->text) return Error("这条字幕是图片，不能提取成文字。烧在画面上的字幕也无法提取。");

  const fs::path output = extracted_subtitle_path(video, track->language, track->index);
  if (output.has_parent_path()) {
    fs::create_directories(output.parent_path(), ec);
    if (ec) return Error(fmt::format("无法创建字幕目录：{}", ec.message()));
  }
  process::emit_job_progress_string(app, kPhase, std::nullopt, fmt::format("正在提取{}…", track->name));
  const process::Command command{
      .program = ffmpeg.string(),
      .args = build_extract_args(video, track->index, output),
      .working_dir = std::nullopt,
      .env = {},
  };
  const auto before = file_signature(output);
  if (auto run = process::run_process_captured(command, state); !run) {
    return Error(explain_missing_subtitles_filter(run.error()));
  }
  const auto after = file_signature(output);
  // A file an earlier extraction left, untouched by this run, is no result;
  // it is the user's and stays.
  if (before && before == after) return Error("没有提取到文字。这条轨道可能不是可转换的字幕。");
  if (after && after->size > 0) {
    process::emit_job_progress(app, kPhase, 100.0, "字幕已提取");
    return output;
  }
  fs::remove(output, ec);
  return Error("没有提取到文字。这条轨道可能不是可转换的字幕。");
}

}  // namespace korvinta::exporter

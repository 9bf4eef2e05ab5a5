// Listing and extracting embedded subtitle tracks with ffprobe and ffmpeg.
#include <fmt/format.h>

#include "common/text.hpp"
#include "export/embedded_tracks.hpp"
#include "export/export_job.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "files/same_file.hpp"
#include "media/output_check.hpp"
#include "media/probe.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"
#include "process/runner.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::exporter {
namespace {

namespace fs = std::filesystem;
using ExtractFailed = std::unexpected<common::Failure>;

constexpr std::string_view kExtractPhase = "extract-subs";

}  // namespace

std::expected<std::vector<EmbeddedSubtitleTrack>, std::string> list_embedded_subtitles(const fs::path& ffprobe,
                                                                                       std::string_view path) {
  auto report = media::run_ffprobe_json(ffprobe, std::string(common::trim_unicode(path)));
  if (!report) return std::unexpected(std::move(report.error()));
  return list_subtitle_tracks(*report);
}

std::expected<files::PlacedFile, common::Failure> extract_embedded_subtitle(
    const AppHandle& app, JobState& state, const fs::path& ffmpeg, const fs::path& ffprobe, std::string_view video_path,
    std::uint32_t stream_index, std::optional<std::string_view> output_path,
    const std::optional<files::FileIdentity>& replace, const outputs::OutputPlaces& places) {
  // Absolute, so ffmpeg can never read the path as an option and the answer
  // names the file fully.
  std::error_code ec;
  fs::path video(std::string(common::trim_unicode(video_path)));
  if (!video.empty()) {
    if (auto absolute = fs::absolute(video, ec); !ec) video = absolute;
  }
  // The page names another file when the user chose not to replace one of
  // the usual name; it is a subtitle file too, refused before ffprobe runs.
  std::optional<fs::path> chosen;
  if (output_path && !common::trim_unicode(*output_path).empty()) {
    chosen = fs::path(std::string(common::trim_unicode(*output_path)));
    if (!subtitle::has_srt_extension(*chosen)) return ExtractFailed("只能保存 .srt 字幕");
    if (auto absolute = fs::absolute(*chosen, ec); !ec) chosen = absolute;
  }
  auto report = media::run_ffprobe_json(ffprobe, video, {.job = &state});
  if (!report) return ExtractFailed(report.error());
  auto tracks = list_subtitle_tracks(*report);
  if (!tracks) return ExtractFailed(tracks.error());
  const auto track = std::ranges::find(*tracks, stream_index, &EmbeddedSubtitleTrack::index);
  if (track == tracks->end()) return ExtractFailed("找不到这条字幕轨道");
  if (!track->text) return ExtractFailed("这条字幕是图片，不能提取成文字。烧在画面上的字幕也无法提取。");

  const fs::path output = chosen.value_or(extracted_subtitle_path(video, track->language, track->index));
  // Through a link of the output's name the track would replace its video.
  if (files::same_file(output, video)) return ExtractFailed("字幕文件不能和原视频相同");
  if (auto refused = files::output_name_refusal(output)) return ExtractFailed(std::move(*refused));
  const fs::path folder = output.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) {
      return ExtractFailed(
          files::output_folder_problem(ec.value(), folder).value_or(fmt::format("无法创建字幕目录：{}", ec.message())));
    }
  }
  process::emit_job_progress_string(app, kExtractPhase, std::nullopt, fmt::format("正在提取{}…", track->name));
  // Every packet of the track is one cue of the file: ffprobe counts them
  // first, and ffmpeg's file must hold as many whole entries.
  auto packets = media::count_stream_packets(ffprobe, video, track->index, state);
  if (!packets) return ExtractFailed(packets.error());
  // ffmpeg writes a temporary file beside the output, which takes its name
  // only when the run gave the whole track: an earlier extraction of that
  // name (which the user may have edited since) is kept otherwise.
  const outputs::OutputJob job{
      .target = output,
      .replace = replace,
      .job = "提取字幕轨道",
      .failed = "提取字幕失败：ffmpeg 没有完成",
      .empty = "没有提取到文字。这条轨道可能不是可转换的字幕。",
      .check = *packets ? outputs::OutputCheck(outputs::CueCheck{**packets, "轨道里"}) : outputs::OutputCheck(),
      .explain = missing_subtitles_filter,
      .places = places,
  };
  auto placed = outputs::finish_program_output(
      job,
      [&](const fs::path& file) -> outputs::RunLog {
        auto run = process::run_process_captured({.program = ffmpeg.string(),
                                                  .args = build_extract_args(video, track->index, file),
                                                  .working_dir = {},
                                                  .env = {}},
                                                 state);
        if (!run) return std::unexpected(std::move(run.error()));
        return std::move(run->stderr_text);
      },
      state);
  if (!placed) return ExtractFailed(std::move(placed.error()));
  if (!placed->unplaced) process::emit_job_progress(app, kExtractPhase, 100.0, "字幕已提取");
  return std::move(*placed);
}

}  // namespace korvinta::exporter

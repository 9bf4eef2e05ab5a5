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
using Error = std::unexpected<std::string>;

constexpr std::string_view kExtractPhase = "extract-subs";

}  // namespace

std::expected<std::vector<EmbeddedSubtitleTrack>, std::string> list_embedded_subtitles(const fs::path& ffprobe,
                                                                                       std::string_view path) {
  auto report = media::run_ffprobe_json(ffprobe, std::string(common::trim_unicode(path)));
  if (!report) return Error(report.error());
  return list_subtitle_tracks(*report);
}

std::expected<files::PlacedFile, std::string> extract_embedded_subtitle(
    const AppHandle& app, JobState& state, const fs::path& ffmpeg, const fs::path& ffprobe, std::string_view video_path,
    std::uint32_t stream_index, std::optional<std::string_view> output_path,
    const std::optional<files::FileIdentity>& replace) {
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
    if (!subtitle::has_srt_extension(*chosen)) return Error("只能保存 .srt 字幕");
    if (auto absolute = fs::absolute(*chosen, ec); !ec) chosen = absolute;
  }
  auto report = media::run_ffprobe_json(ffprobe, video, {.job = &state});
  if (!report) return Error(report.error());
  auto tracks = list_subtitle_tracks(*report);
  if (!tracks) return Error(tracks.error());
  const auto track = std::ranges::find(*tracks, stream_index, &EmbeddedSubtitleTrack::index);
  if (track == tracks->end()) return Error("找不到这条字幕轨道");
  if (!track->text) return Error("这条字幕是图片，不能提取成文字。烧在画面上的字幕也无法提取。");

  const fs::path output = chosen.value_or(extracted_subtitle_path(video, track->language, track->index));
  // Through a link of the output's name the track would replace its video.
  if (files::same_file(output, video)) return Error("字幕文件不能和原视频相同");
  if (auto refused = files::output_name_refusal(output)) return Error(std::move(*refused));
  const fs::path folder = output.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) {
      return Error(
          files::output_folder_problem(ec.value(), folder).value_or(fmt::format("无法创建字幕目录：{}", ec.message())));
    }
  }
  const auto file_error = [&folder](const files::FileError& error) {
    return files::output_folder_problem(error.code, folder).value_or(fmt::format("无法保存字幕：{}", error.text()));
  };
  // ffmpeg writes a temporary file beside the output, which takes its name
  // only when the run gave text: an earlier extraction of that name (which
  // the user may have edited since) is kept otherwise.
  const auto ledger = platform::output_ledger();
  auto file = files::ProgramOutput::reserve(output, ledger ? &*ledger : nullptr);
  if (!file) return Error(file_error(file.error()));
  process::emit_job_progress_string(app, kExtractPhase, std::nullopt, fmt::format("正在提取{}…", track->name));
  const process::Command command{
      .program = ffmpeg.string(),
      .args = build_extract_args(video, track->index, file->path()),
      .working_dir = std::nullopt,
      .env = {},
  };
  const fs::path written[] = {file->path()};
  auto run = process::run_process_captured(command, state);
  if (!run) {
    return Error(explain_missing_subtitles_filter(files::explain_output_failure(run.error(), folder, written, output)));
  }
  // ffmpeg ends well when only the closing of its file failed (a full
  // disk): a track cut short is never the user's file.
  if (auto failed = files::failed_write_text(run->stderr_text, folder, written, output)) return Error(*failed);
  if (file->written_bytes() == 0) return Error("没有提取到文字。这条轨道可能不是可转换的字幕。");
  // Every packet of the track is one cue of the file.
  auto packets = media::count_stream_packets(ffprobe, video, track->index, state);
  if (!packets) return Error(packets.error());
  if (*packets) {
    const std::uint64_t cues = count_srt_timing_lines(file->path());
    if (cues < **packets) {
      return Error(files::incomplete_output_text(folder, output,
                                                 fmt::format("只有 {} 条字幕，轨道里有 {} 条", cues, **packets)));
    }
  }
  auto placed = file->commit(replace);
  if (!placed) {
    auto kept = file->keep_unplaced(platform::kept_outputs_dir(), file_error(placed.error()));
    if (!kept) return Error(std::move(kept.error()));
    return std::move(*kept);
  }
  if (!placed->taken) placed->path = output;  // the name given, also where it is a link
  process::emit_job_progress(app, kExtractPhase, 100.0, "字幕已提取");
  return std::move(*placed);
}

}  // namespace korvinta::exporter

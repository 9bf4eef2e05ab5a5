// The export job's body: gathers its inputs, builds the command and runs it
// under the job controls.
#include <fmt/format.h>

#include "common/job_control.hpp"
#include "common/read_file.hpp"
#include "export/export_job.hpp"
#include "export/filter_graph.hpp"
#include "export/logo.hpp"
#include "export/settings.hpp"
#include "export/subtitle_fonts.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "media/output_check.hpp"
#include "media/probe.hpp"
#include "media/probe_cache.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"
#include "process/runner.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::exporter {
namespace {

namespace fs = std::filesystem;
using ExportFailed = std::unexpected<common::Failure>;

constexpr std::string_view kExportPhase = "export";

}  // namespace

std::expected<ExportedVideo, common::Failure> export_video_job(const AppHandle& app, JobState& state,
                                                               const ExportRequest& request,
                                                               const ExportEnvironment& environment) {
  const auto progress = [&app](std::optional<double> percent, std::string message) {
    process::emit_job_progress_string(app, kExportPhase, percent, std::move(message));
  };

  auto plan = plan_export(request);
  if (!plan) return ExportFailed(plan.error());
  auto tools = environment.tools();
  if (!tools) return ExportFailed(tools.error());

  progress(std::nullopt, "正在读取视频信息…");
  const media::FfprobeRun in_job{.job = &state};
  const auto probe = [&](const fs::path& file) {
    return environment.probes ? media::probe_media_info(*environment.probes, tools->ffprobe, file, in_job)
                              : media::probe_media_info(tools->ffprobe, file, in_job);
  };
  auto info = probe(plan->video);
  if (!info) return ExportFailed(info.error());
  // A dub without sound would end in ffmpeg's own words about a stream it
  // cannot map: say it before anything is prepared.
  if (plan->dub) {
    if (auto refused = dub_track_error(probe(*plan->dub))) {
      return ExportFailed(std::move(*refused));
    }
  }
  auto work = environment.work_dir();
  if (!work) return ExportFailed(work.error());

  const bool track = plan->subtitle_mode == SubtitleMode::kTrack;
  bool subtitles = false;
  if (plan->subtitle_text || plan->subtitle_file) {
    progress(std::nullopt, "正在准备字幕…");
    const fs::path srt = *work / "subs.srt";
    SubtitleFileForm form{.mode = plan->subtitle_mode, .original_size = std::nullopt};
    if (plan->bilingual && !track) form.original_size = plan->font_size * kBilingualOriginalScale;
    const auto written = plan->subtitle_text ? write_checked_srt(*plan->subtitle_text, srt, form)
                                             : prepare_subtitle_file(*plan->subtitle_file, srt, form);
    if (!written) return ExportFailed(written.error());
    subtitles = true;
  }
  const bool burned = subtitles && !track;

  const LogoWidths widths = logo_widths(plan->logo_width_percent, info->width);
  if (plan->logo) {
    progress(std::nullopt, "正在准备 Logo…");
    std::string svg;
    if (plan->svg_file) {
      auto bytes = common::read_user_file(*plan->svg_file, kSvgFileCap, kSvgLabel);
      if (!bytes) return ExportFailed(bytes.error());
      svg = subtitle::decode_subtitle_bytes(std::move(*bytes));
    } else {
      svg = builtin_logo_svg();
    }
    std::optional<svg_raster::Color> colour;
    if (plan->logo_color) colour = svg_raster::parse_logo_color(*plan->logo_color).value_or(svg_raster::Color{});
    if (auto drawn = rasterize_logo_file(svg, *work / "logo.png", widths.raster, colour); !drawn) {
      return ExportFailed(drawn.error());
    }
  }

  SubtitleStyle style = build_subtitle_style(request.subtitle_font, request.subtitle_align, request.subtitle_color,
                                             request.subtitle_outline, request.subtitle_outline_color);
  // Asking fontconfig for the installed families costs its set-up: only for
  // subtitles that are burned in.
  if (burned) style.font_family = installed_subtitle_family(style.font_family);
  const std::string graph = build_export_filter_graph(FilterGraphOptions{
      .subtitles = burned,
      .logo = plan->logo,
      .font_size = plan->font_size,
      .margin_v = plan->margin_v,
      .margin_l = plan->margin_l,
      .margin_r = plan->margin_r,
      .style = std::move(style),
      .logo_width = widths.display,
      .logo_opacity = plan->logo_opacity,
      .logo_position = plan->logo_position,
      .logo_margin = plan->logo_margin,
      .fonts_dir = settings::kSubtitleFontsDir,
  });
  // With nothing to draw, the picture is copied where an MP4 takes its codec.
  const bool copy_picture =
      !burned && !plan->logo && info->video_codec && is_mp4_copyable_video_codec(*info->video_codec);
  std::optional<SubtitleTrack> subtitle_track;
  if (subtitles && track) subtitle_track = SubtitleTrack{std::string(subtitle_track_title(plan->bilingual))};

  // ffmpeg writes a temporary file beside the output, which takes the
  // output's name only once the run succeeded and the file is whole: a
  // failed or cancelled export leaves an earlier export of that name as it
  // was. How much ffmpeg says it wrote is what the file must hold; a
  // subtitle track may end after the picture and the sound ffmpeg timed.
  outputs::OutputJob job{
      .target = plan->output,
      // Over a file there only when it is the one the user agreed to replace:
      // one that appeared meanwhile keeps its name, and the export goes beside it.
      .replace = files::agreed_replacement(request.overwrite_id),
      .job = "导出视频",
      .failed = "导出失败：ffmpeg 没有完成导出",
      .empty = "导出结束了，但没有找到输出文件",
      .check = {},
      .explain = missing_subtitles_filter,
      .places = environment.places,
  };
  auto progress_state = make_export_progress_state(info->duration, progress, environment.now);
  const auto run = [&](const fs::path& file) -> outputs::RunLog {
    progress(0.0, "正在导出 0%");
    std::optional<double> muxed;
    const process::Command command{
        .program = tools->ffmpeg.string(),
        .args = build_export_args(ExportArgs{
            .video = plan->video,
            .logo = plan->logo,
            .dub = plan->dub,
            .filter_graph = copy_picture ? std::nullopt : std::optional<std::string>(graph),
            .audio_codec = info->audio_codec,
            .duration = info->duration,
            .output = file,
            .subtitle_track = subtitle_track,
        }),
        .working_dir = *work,
        .env = {},
    };
    auto ran = process::run_process_streaming(
        command, state,
        [&progress_state, &muxed](process::Stream stream, std::string_view line) {
          if (stream == process::Stream::kStdout) {
            if (auto time = media::parse_ffmpeg_out_time(line)) muxed = *time;
          }
          parse_ffmpeg_export_progress_line(line, progress_state);
        },
        process::StdoutCapture::kTail);
    if (!ran) return std::unexpected(std::move(ran.error()));
    job.check = outputs::MediaCheck{
        tools->ffmpeg, tools->ffprobe, {.kind = media::OutputKind::kVideo, .duration = muxed, .or_longer = true}};
    return std::move(ran->stderr_text);
  };
  auto placed = outputs::finish_program_output(job, run, state);
  if (!placed) return ExportFailed(std::move(placed.error()));
  if (!placed->unplaced) progress(100.0, "导出完成");
  return ExportedVideo{placed->path.string(), placed->identity.size, std::move(*placed)};
}

}  // namespace korvinta::exporter

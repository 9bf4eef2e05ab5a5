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
using Error = std::unexpected<std::string>;

constexpr std::string_view kExportPhase = "export";

}  // namespace

std::expected<ExportedVideo, std::string> export_video_job(const AppHandle& app, JobState& state,
                                                           const ExportRequest& request,
                                                           const ExportEnvironment& environment) {
  const auto progress = [&app](std::optional<double> percent, std::string message) {
    process::emit_job_progress_string(app, kExportPhase, percent, std::move(message));
  };

  auto plan = plan_export(request);
  if (!plan) return Error(plan.error());
  auto tools = environment.tools();
  if (!tools) return Error(tools.error());

  progress(std::nullopt, "正在读取视频信息…");
  const media::FfprobeRun in_job{.job = &state};
  const auto probe = [&](const fs::path& file) {
    return environment.probes ? media::probe_media_info(*environment.probes, tools->ffprobe, file, in_job)
                              : media::probe_media_info(tools->ffprobe, file, in_job);
  };
  auto info = probe(plan->video);
  if (!info) return Error(info.error());
  // A dub without sound would end in ffmpeg's own words about a stream it
  // cannot map: say it before anything is prepared.
  if (plan->dub) {
    if (auto refused = dub_track_error(probe(*plan->dub))) {
      return Error(std::move(*refused));
    }
  }
  auto work = environment.work_dir();
  if (!work) return Error(work.error());

  const bool track = plan->subtitle_mode == SubtitleMode::kTrack;
  bool subtitles = false;
  if (plan->subtitle_text || plan->subtitle_file) {
    progress(std::nullopt, "正在准备字幕…");
    const fs::path srt = *work / "subs.srt";
    SubtitleFileForm form{.mode = plan->subtitle_mode, .original_size = std::nullopt};
    if (plan->bilingual && !track) form.original_size = plan->font_size * kBilingualOriginalScale;
    const auto written = plan->subtitle_text ? write_checked_srt(*plan->subtitle_text, srt, form)
                                             : prepare_subtitle_file(*plan->subtitle_file, srt, form);
    if (!written) return Error(written.error());
    subtitles = true;
  }
  const bool burned = subtitles && !track;

  const LogoWidths widths = logo_widths(plan->logo_width_percent, info->width);
  if (plan->logo) {
    progress(std::nullopt, "正在准备 Logo…");
    std::string svg;
    if (plan->svg_file) {
      auto bytes = common::read_user_file(*plan->svg_file, kSvgFileCap, kSvgLabel);
      if (!bytes) return Error(bytes.error());
      svg = subtitle::decode_subtitle_bytes(std::move(*bytes));
    } else {
      svg = builtin_logo_svg();
    }
    std::optional<svg_raster::Color> colour;
    if (plan->logo_color) colour = svg_raster::parse_logo_color(*plan->logo_color).value_or(svg_raster::Color{});
    if (auto drawn = rasterize_logo_file(svg, *work / "logo.png", widths.raster, colour); !drawn) {
      return Error(drawn.error());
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
  // output's name only once the run succeeded: a failed or cancelled export
  // leaves an earlier export of that name as it was.
  const fs::path folder = plan->output.parent_path();
  const auto file_error = [&folder](const files::FileError& error) {
    return files::output_folder_problem(error.code, folder).value_or(format_export_file_error(error.text()));
  };
  const auto ledger = environment.ledger ? environment.ledger() : std::unexpected(std::string());
  auto output = files::ProgramOutput::reserve(plan->output, ledger ? &*ledger : nullptr);
  if (!output) return Error(file_error(output.error()));
  progress(0.0, "正在导出 0%");
  process::Command command{
      .program = tools->ffmpeg.string(),
      .args = build_export_args(ExportArgs{
          .video = plan->video,
          .logo = plan->logo,
          .dub = plan->dub,
          .filter_graph = copy_picture ? std::nullopt : std::optional<std::string>(graph),
          .audio_codec = info->audio_codec,
          .duration = info->duration,
          .output = output->path(),
          .subtitle_track = subtitle_track,
      }),
      .working_dir = *work,
      .env = {},
  };
  auto progress_state = make_export_progress_state(info->duration, progress, environment.now);
  // How much ffmpeg says it wrote: what the file must hold.
  std::optional<double> muxed;
  auto run = process::run_process_streaming(
      command, state,
      [&progress_state, &muxed](process::Stream stream, std::string_view line) {
        if (stream == process::Stream::kStdout) {
          if (auto time = media::parse_ffmpeg_out_time(line)) muxed = *time;
        }
        parse_ffmpeg_export_progress_line(line, progress_state);
      },
      process::StdoutCapture::kTail);
  const fs::path written_names[] = {output->path()};
  if (!run) {
    return Error(
        explain_ffmpeg_export_error(files::explain_output_failure(run.error(), folder, written_names, plan->output)));
  }
  // ffmpeg ends well when only its trailer or the closing of its file
  // failed: the file is then short, and never the user's.
  if (auto failed = files::failed_write_text(run->stderr_text, folder, written_names, plan->output)) {
    return Error(std::move(*failed));
  }
  if (output->written_bytes() == 0) return Error("导出结束了，但没有找到输出文件");
  // A subtitle track may end after the picture and the sound ffmpeg timed.
  const media::OutputPlan whole{.kind = media::OutputKind::kVideo, .duration = muxed, .or_longer = true};
  if (auto checked =
          media::check_whole_output(tools->ffmpeg, tools->ffprobe, output->path(), whole, folder, plan->output, state);
      !checked) {
    return Error(std::move(checked.error()));
  }
  // Over a file there only when it is the one the user agreed to replace:
  // one that appeared meanwhile keeps its name, and the export goes beside it.
  auto placed = output->commit(files::agreed_replacement(request.overwrite_id));
  if (!placed) {
    // The encoded video is never thrown away for a folder that refused it.
    auto kept = output->keep_unplaced(environment.kept_dir ? environment.kept_dir() : platform::kept_outputs_dir(),
                                      file_error(placed.error()));
    if (!kept) return Error(std::move(kept.error()));
    return ExportedVideo{kept->path.string(), kept->identity.size, std::move(*kept)};
  }
  const fs::path written = placed->taken ? placed->path : plan->output;
  progress(100.0, "导出完成");
  return ExportedVideo{written.string(), placed->identity.size, std::move(*placed)};
}

}  // namespace korvinta::exporter

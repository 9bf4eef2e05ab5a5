/*
 * Registers the exporter's commands on a command table: three blocking commands (probe_media,
 * list_embedded_subtitles, preview_logo) and two jobs (extract_embedded_subtitle, export_video).
 * Each command that needs ffmpeg or ffprobe looks the pair up when it runs, through
 * programs::require_ffmpeg, and hands back that lookup's error unchanged when it fails. One
 * ProbeCache made at registration is shared by probe_media and export_video, so an export of a
 * video already probed can reuse what the probe found. default_export_environment supplies
 * everything else export_video_job needs.
 */
#include "export/commands.hpp"

#include <vector>

#include "common/text.hpp"
#include "export/embedded_tracks.hpp"
#include "export/export_job.hpp"
#include "export/export_request.hpp"
#include "export/logo.hpp"
#include "media/probe.hpp"
#include "media/probe_cache.hpp"
#include "platform/app_folders.hpp"
#include "programs/lookup.hpp"

namespace korvinta::exporter {

// Each field is a callable evaluated when the job uses it, so the ffmpeg lookup and folder choices
// happen at export time. probes starts null; only export_video in register_commands fills it.
ExportEnvironment default_export_environment() {
  return ExportEnvironment{
      .tools = []() -> std::expected<ExportTools, std::string> {
        // A failed lookup's message is moved into the result as is, so the user sees why ffmpeg
        // was not found.
        auto pair = programs::require_ffmpeg();
        if (!pair) return std::unexpected(std::move(pair.error()));
        return ExportTools{pair->ffmpeg, pair->ffprobe};
      },
      .work_dir = [] { return platform::work_dir(); },
      .now = std::chrono::steady_clock::now,
      .probes = nullptr,
      .ledger = [] { return platform::output_ledger(); },
  };
}

// Each call makes its own cache, so two tables never share what was probed.
void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;
  using commands::args;

  // What probe_media learns is kept for the export of the same video, for
  // as long as the command table lives.
  auto probes = std::make_shared<media::ProbeCache>();

  table.add_blocking("probe_media", "无法读取视频：{}", args(path("path")),
                     [probes](std::string path) -> std::expected<media::MediaProbe, std::string> {
                       auto pair = programs::require_ffmpeg();
                       if (!pair) return std::unexpected(std::move(pair.error()));
                       // The cache is passed as a raw pointer; the shared_ptr captured by this
                       // lambda keeps it alive for the table's lifetime.
                       return media::probe_media(pair->ffprobe, path, probes.get());
                     });

  table.add_blocking("list_embedded_subtitles", "无法读取字幕轨道：{}", args(path("path")),
                     [](std::string path) -> std::expected<std::vector<EmbeddedSubtitleTrack>, std::string> {
                       auto pair = programs::require_ffmpeg();
                       if (!pair) return std::unexpected(std::move(pair.error()));
                       // No cache is passed here, so each listing runs ffprobe again.
                       return list_embedded_subtitles(pair->ffprobe, path);
                     });

  table.add_blocking("preview_logo", "无法预览 Logo：{}", args(path("path")),
                     [](std::string path) { return preview_logo(path); });

  // outputPath (absent: the name of extracted_subtitle_path) is another name
  // the user chose over replacing a file of that name; overwriteId the file
  // there they agreed to replace.
  table.add_job("extract_embedded_subtitle",
                args(path("videoPath"), u32("streamIndex"),
                     value<std::optional<std::string>>("outputPath", commands::TextKind::kPath),
                     value<std::optional<std::string>>("overwriteId")),
                [](const AppHandle& app, JobState& state, std::string video, std::uint32_t index,
                   std::optional<std::string> output,
                   std::optional<std::string> overwrite) -> std::expected<commands::Record, std::string> {
                  auto pair = programs::require_ffmpeg();
                  if (!pair) return std::unexpected(std::move(pair.error()));
                  // overwriteId becomes the identity the extraction may replace; without one, an
                  // existing file at the output name is not replaced.
                  auto placed = extract_embedded_subtitle(app, state, pair->ffmpeg, pair->ffprobe, video, index, output,
                                                          files::agreed_replacement(overwrite));
                  if (!placed) return std::unexpected(std::move(placed.error()));
                  // The placed file is turned into the record the page receives.
                  return files::placed_file_record(*placed);
                });

  table.add_job("export_video", args(request<ExportRequest>()),
                [probes](const AppHandle& app, JobState& state, const ExportRequest& request) {
                  // A fresh environment per export, with only its probe cache replaced by the
                  // shared one.
                  ExportEnvironment environment = default_export_environment();
                  environment.probes = probes;
                  return export_video_job(app, state, request, environment);
                });
}

}  // namespace korvinta::exporter

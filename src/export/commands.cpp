#include "export/commands.hpp"

#include "common/text.hpp"
#include "export/embedded_tracks.hpp"
#include "export/export_job.hpp"
#include "export/logo.hpp"
#include "export/media_probe.hpp"
#include "export/probe_cache.hpp"
#include "export/subtitle_file.hpp"
#include "tools/folders.hpp"
#include "tools/lookup.hpp"

namespace korvinta::exporter {
namespace {

using Answer = std::expected<commands::Record, std::string>;

template <typename T>
Answer record(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return commands::Record(to_json(*result));
}

}  // namespace

ExportEnvironment default_export_environment() {
  return ExportEnvironment{
      .tools = []() -> std::expected<ExportTools, std::string> {
        auto pair = tools::require_ffmpeg();
        if (!pair) return std::unexpected(std::move(pair.error()));
        return ExportTools{pair->ffmpeg, pair->ffprobe};
      },
      .work_dir = [] { return tools::work_dir(); },
      .now = std::chrono::steady_clock::now,
  };
}

std::expected<ExportedVideo, std::string> export_video_job(const AppHandle& app, JobState& state,
                                                           const ExportRequest& request) {
  return export_video_job(app, state, request, default_export_environment());
}

void register_commands(commands::CommandTable& table) {
  using namespace commands::arg;

  // What probe_media learns is kept for the export of the same video, for
  // as long as the command table lives.
  auto probes = std::make_shared<ProbeCache>();

  table.add_blocking("probe_media", "无法读取视频：{}", commands::args(str("path")),
                     [probes](std::string path) -> Answer {
                       auto pair = tools::require_ffmpeg();
                       if (!pair) return std::unexpected(std::move(pair.error()));
                       return record(probe_media(pair->ffprobe, path, probes.get()));
                     });

  table.add_blocking("list_embedded_subtitles", "无法读取字幕轨道：{}", commands::args(str("path")),
                     [](std::string path) -> Answer {
                       auto pair = tools::require_ffmpeg();
                       if (!pair) return std::unexpected(std::move(pair.error()));
                       return record(list_embedded_subtitles(pair->ffprobe, path));
                     });

  table.add_blocking("preview_subtitle", "无法读取字幕：{}", commands::args(str("path")),
                     [](std::string path) -> std::expected<commands::JsonText, std::string> {
                       auto answer = preview_subtitle(path);
                       if (!answer) return std::unexpected(std::move(answer.error()));
                       return commands::JsonText{std::move(*answer)};
                     });

  table.add_blocking("save_subtitle", "无法保存字幕：{}", commands::args(str("path"), str("text")),
                     [](std::string path, std::string text) { return save_subtitle(path, text); });

  table.add_blocking("preview_logo", "无法预览 Logo：{}", commands::args(str("path")),
                     [](std::string path) -> Answer { return record(preview_logo(path)); });

  table.add_job("extract_embedded_subtitle", commands::args(str("videoPath"), u32("streamIndex")),
                [](const AppHandle& app, JobState& state, std::string video, std::uint32_t index) -> Answer {
                  auto pair = tools::require_ffmpeg();
                  if (!pair) return std::unexpected(std::move(pair.error()));
                  auto path = extract_embedded_subtitle(app, state, pair->ffmpeg, pair->ffprobe, video, index);
                  if (!path) return std::unexpected(std::move(path.error()));
                  return commands::Record{{"path", path->string()}};
                });

  table.add_job(
      "export_video",
      commands::args(str("videoPath"), opt_str("srtPath"), opt_str("srtText"), opt_str("svgPath"),
                     boolean("bundledLogo"), str("outputPath"), u32("fontSize"), u32("subtitleMargin"),
                     u32("subtitleMarginLeft"), u32("subtitleMarginRight"), str("subtitleFont"), str("subtitleAlign"),
                     str("subtitleColor"), boolean("subtitleOutline"), str("subtitleOutlineColor"), str("logoPosition"),
                     f64("logoWidthPercent"), f64("logoOpacity"), u32("logoMargin"), opt_str("logoColor"),
                     opt_str("audioPath")),
      [probes](const AppHandle& app, JobState& state, std::string videoPath, std::optional<std::string> srtPath,
               std::optional<std::string> srtText, std::optional<std::string> svgPath, bool bundledLogo,
               std::string outputPath, std::uint32_t fontSize, std::uint32_t subtitleMargin,
               std::uint32_t subtitleMarginLeft, std::uint32_t subtitleMarginRight, std::string subtitleFont,
               std::string subtitleAlign, std::string subtitleColor, bool subtitleOutline,
               std::string subtitleOutlineColor, std::string logoPosition, double logoWidthPercent, double logoOpacity,
               std::uint32_t logoMargin, std::optional<std::string> logoColor,
               std::optional<std::string> audioPath) -> Answer {
        const ExportRequest request{
            .videoPath = std::move(videoPath),
            .srtPath = std::move(srtPath),
            .srtText = std::move(srtText),
            .svgPath = std::move(svgPath),
            .bundledLogo = bundledLogo,
            .outputPath = std::move(outputPath),
            .fontSize = fontSize,
            .subtitleMargin = subtitleMargin,
            .subtitleMarginLeft = subtitleMarginLeft,
            .subtitleMarginRight = subtitleMarginRight,
            .subtitleFont = std::move(subtitleFont),
            .subtitleAlign = std::move(subtitleAlign),
            .subtitleColor = std::move(subtitleColor),
            .subtitleOutline = subtitleOutline,
            .subtitleOutlineColor = std::move(subtitleOutlineColor),
            .logoPosition = std::move(logoPosition),
            .logoWidthPercent = logoWidthPercent,
            .logoOpacity = logoOpacity,
            .logoMargin = logoMargin,
            .logoColor = std::move(logoColor),
            .audioPath = std::move(audioPath),
        };
        ExportEnvironment environment = default_export_environment();
        environment.probes = probes;
        return record(export_video_job(app, state, request, environment));
      });
}

}  // namespace korvinta::exporter

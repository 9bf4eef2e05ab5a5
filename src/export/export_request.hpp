// Reading export_video's request: its keys, in the order the command takes
// them, for the command and for whoever builds the same request from the
// studio's settings (the batch of videos).
#pragma once

#include <type_traits>

#include "commands/records.hpp"
#include "export/export_job.hpp"

namespace korvinta::exporter {

constexpr auto record_fields(std::type_identity<ExportRequest>) {
  using R = ExportRequest;
  using commands::field;
  using commands::path_field;
  return commands::fields(
      "ExportRequest", path_field("videoPath", &R::video_path), path_field("srtPath", &R::srt_path),
      commands::text_field("srtText", &R::srt_text), path_field("svgPath", &R::svg_path),
      field("bundledLogo", &R::bundled_logo), path_field("outputPath", &R::output_path),
      field("fontSize", &R::font_size), field("subtitleMargin", &R::subtitle_margin),
      field("subtitleMarginLeft", &R::subtitle_margin_left), field("subtitleMarginRight", &R::subtitle_margin_right),
      field("subtitleFont", &R::subtitle_font), field("subtitleAlign", &R::subtitle_align),
      field("subtitleColor", &R::subtitle_color), field("subtitleOutline", &R::subtitle_outline),
      field("subtitleOutlineColor", &R::subtitle_outline_color), field("logoPosition", &R::logo_position),
      field("logoWidthPercent", &R::logo_width_percent), field("logoOpacity", &R::logo_opacity),
      field("logoMargin", &R::logo_margin), field("logoColor", &R::logo_color), path_field("audioPath", &R::audio_path),
      field("subtitleMode", &R::subtitle_mode), field("overwriteId", &R::overwrite_id));
}

}  // namespace korvinta::exporter

// The export's one-pass filter graph: burned-in subtitles with a fixed style,
// the translucent logo in a corner, the picture rounded down to even sizes.
// Pure text and arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::exporter {

// "top-left", "top-right", "bottom-left" or "bottom-right".
std::string parse_logo_position(std::string_view text);

struct SubtitleStyle {
  std::string font_family;     // a family of the subtitle_font_family table
  std::string primary_colour;  // "&H00BBGGRR"
  std::string outline_colour;
  std::uint8_t alignment = 2;  // 1 bottom left, 2 bottom centre, 3 bottom right
  std::uint8_t outline = 2;    // 2 or 0
};

// The family a font id of the page names ("microsoft-yahei", "simhei", …).
std::string_view subtitle_font_family(std::string_view font_id);

SubtitleStyle build_subtitle_style(std::string_view font_id, std::string_view align_id, std::string_view colour,
                                   bool outline, std::string_view outline_colour);

struct LogoWidths {
  std::uint32_t display = 0;  // drawn width, 32..1920
  std::uint32_t raster = 0;   // rasterised width, twice the display, at most 2048
};
LogoWidths logo_widths(double width_percent, std::optional<std::uint32_t> video_width);

struct FilterGraphOptions {
  bool subtitles = false;
  bool logo = false;
  std::uint32_t font_size = 22;
  std::uint32_t margin_v = 48;
  std::uint32_t margin_l = 24;
  std::uint32_t margin_r = 24;
  SubtitleStyle style;
  std::uint32_t logo_width = 32;
  double logo_opacity = 1;
  std::string logo_position = "top-right";
  std::uint32_t logo_margin = 32;
  // The fonts folder named in the subtitles filter.
  std::string fonts_dir;
};

// The filter graph; its output label is always "[vout]".
std::string build_export_filter_graph(const FilterGraphOptions& options);

// A value for a filter option inside single quotes: "\" and ":" are escaped
// for the option parser and a single quote cannot appear at all, so it is
// dropped.
std::string escape_filter_value(std::string_view value);

}  // namespace korvinta::exporter

/*
 * Builds the text of the one-pass ffmpeg filter graph from FilterGraphOptions, plus its parts: the
 * subtitle style in ASS colour and alignment values, the logo's drawn and raster widths, and
 * escaping for quoted option values. Every graph ends in the even-size scale labelled [vout]; the
 * subtitles filter names subs.srt by a relative path, and the logo comes in as the second input,
 * [1:v].
 */
#include "export/filter_graph.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/numbers.hpp"
#include "svg_raster/svg_raster.hpp"

namespace korvinta::exporter {
namespace {

std::string ass_colour(std::string_view text, std::string_view fallback) {
  const auto colour = svg_raster::parse_logo_color(text);
  if (!colour) return std::string(fallback);
  // ASS order is alpha 00 then blue, green, red, the reverse of #RRGGBB: "#FF8000" gives
  // "&H000080FF"; text that does not parse gives the fallback.
  return fmt::format("&H00{:02X}{:02X}{:02X}", colour->b, colour->g, colour->r);
}

std::string overlay_text(std::string_view corner, std::uint32_t margin) {
  if (corner == "top-left") return fmt::format("overlay={0}:{0}", margin);
  if (corner == "bottom-left") return fmt::format("overlay={0}:main_h-overlay_h-{0}", margin);
  if (corner == "bottom-right") return fmt::format("overlay=main_w-overlay_w-{0}:main_h-overlay_h-{0}", margin);
  // Any other corner text, top-right included, puts the logo margin pixels from the right and top
  // edges.
  return fmt::format("overlay=main_w-overlay_w-{0}:{0}", margin);
}

// Rounds width and height down to even numbers: 1281x721 becomes 1280x720.
constexpr std::string_view kFinalScale = "scale=trunc(iw/2)*2:trunc(ih/2)*2";

}  // namespace

std::string parse_logo_position(std::string_view text) {
  if (text == "top-left" || text == "bottom-left" || text == "bottom-right") return std::string(text);
  return "top-right";
}

std::string_view subtitle_font_family(std::string_view font_id) {
  if (font_id == "kaiti") return "KaiTi";
  if (font_id == "arial") return "Arial";
  if (font_id == "fangsong") return "FangSong";
  if (font_id == "simhei") return "SimHei";
  if (font_id == "simsun") return "SimSun";
  return "Microsoft YaHei";
}

SubtitleStyle build_subtitle_style(std::string_view font_id, std::string_view align_id, std::string_view colour,
                                   bool outline, std::string_view outline_colour) {
  SubtitleStyle style;
  style.font_family = subtitle_font_family(font_id);
  style.primary_colour = ass_colour(colour, "&H00FFFFFF");
  style.outline_colour = ass_colour(outline_colour, "&H00000000");
  // Any align id other than "left" or "right" gives 2, bottom centre.
  style.alignment = align_id == "left" ? 1 : align_id == "right" ? 3 : 2;
  style.outline = outline ? 2 : 0;
  return style;
}

LogoWidths logo_widths(double width_percent, std::optional<std::uint32_t> video_width) {
  // Without a probed width the base is 1920, and a width under 16 counts as 16. 14 percent of 1280
  // is 179.2, drawn at 179 and rasterised at 358; 14 percent of 200 is 28, raised to 32.
  const double base = video_width ? std::max<double>(*video_width, 16) : 1920;
  const auto display =
      std::clamp<std::uint32_t>(common::round_half_away<std::uint32_t>(base * width_percent / 100), 32, 1920);
  return {display, std::min<std::uint32_t>(display * 2, 2048)};
}

std::string escape_filter_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // A backslash or colon gets a backslash in front, so "C:\fonts" becomes "C\:\\fonts".
    if (c == '\'') continue;
    if (c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

std::string build_export_filter_graph(const FilterGraphOptions& o) {
  const std::string subtitles = fmt::format(
      "subtitles=subs.srt:charenc=UTF-8:fontsdir='{}':force_style='FontName={},FontSize={},PrimaryColour={},"
      "OutlineColour={},BorderStyle=1,Outline={},Shadow=0,Alignment={},MarginV={},MarginL={},MarginR={}'",
      escape_filter_value(o.fonts_dir), o.style.font_family, o.font_size, o.style.primary_colour,
      o.style.outline_colour, o.style.outline, o.style.alignment, o.margin_v, o.margin_l, o.margin_r);
  // The logo is scaled to the display width with its height kept in proportion (-1), and its alpha
  // multiplied by the opacity, written with two decimals.
  const std::string logo = fmt::format("[1:v]scale={}:-1:flags=lanczos,format=rgba,colorchannelmixer=aa={}[logo]",
                                       o.logo_width, common::format_fixed(o.logo_opacity, 2));
  const std::string overlay = overlay_text(o.logo_position, o.logo_margin);
  // Subtitles are drawn first and the logo overlaid on the subtitled picture, so the logo covers
  // any subtitle reaching its corner.
  if (o.subtitles && o.logo) {
    return fmt::format("[0:v]{}[sub];{};[sub][logo]{}[framed];[framed]{}[vout]", subtitles, logo, overlay, kFinalScale);
  }
  if (o.subtitles) return fmt::format("[0:v]{}[framed];[framed]{}[vout]", subtitles, kFinalScale);
  if (o.logo) return fmt::format("{};[0:v][logo]{}[framed];[framed]{}[vout]", logo, overlay, kFinalScale);
  return fmt::format("[0:v]{}[vout]", kFinalScale);
}

}  // namespace korvinta::exporter

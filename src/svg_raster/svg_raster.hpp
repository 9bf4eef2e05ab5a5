// The logo rasteriser: an SVG document drawn at a requested width into a PNG
// (8-bit RGBA, straight alpha), optionally painted in one colour.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::svg_raster {

inline constexpr std::string_view kLogoColorInvalid = "Logo 颜色无效，请使用 #RRGGBB";

// The largest canvas side drawn, in pixels: bounds the memory of a logo whose
// outline is far taller than wide (at most 8192 × 8192 × 4 bytes).
inline constexpr std::uint32_t kMaxRasterSide = 8192;

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct RenderedLogo {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// "#RRGGBB", "RRGGBB" or "#RGB" (blanks around allowed); else kLogoColorInvalid.
std::expected<Color, std::string> parse_logo_color(std::string_view text);

// Premultiplied component × alpha / 255 with the rasteriser's rounding.
constexpr std::uint8_t premultiply(std::uint8_t component, std::uint8_t alpha) {
  const unsigned x = unsigned{component} * alpha;
  return static_cast<std::uint8_t>((x + ((x + 128) >> 8) + 128) >> 8);
}

// Draws the document scaled to `width` pixels (the height follows its aspect
// ratio, at least 1); with a colour every visible pixel takes that colour and
// keeps its alpha. Errors: "无法解析 SVG：{}", "SVG 没有有效的宽高", "无法创建位图",
// "无法编码 PNG：{}".
std::expected<RenderedLogo, std::string> render_svg_to_png(std::string_view svg, std::uint32_t width,
                                                           std::optional<Color> color);

// Straight-alpha RGBA rows (width × height × 4 bytes) as PNG.
std::expected<std::string, std::string> encode_rgba_png(const std::uint8_t* rgba, std::uint32_t width,
                                                        std::uint32_t height);

}  // namespace korvinta::svg_raster

// The logo of the export and its preview: the built-in logo, the PNG work
// file, and the preview answered to the page.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "svg_raster/svg_raster.hpp"

namespace korvinta::exporter {

inline constexpr std::uint32_t kLogoPreviewWidth = 480;

// The cap of a user's SVG file, read with common::read_user_file.
inline constexpr std::uintmax_t kSvgFileCap = 2'097'152;
inline constexpr std::string_view kSvgLabel = "SVG";

// The built-in logo: the bytes of the page's logo-norquill.svg.
std::string_view builtin_logo_svg();
// The built-in logo drawn at the preview's width when the program was built:
// the PNG that render_svg_to_png gives for it.
std::string_view builtin_logo_preview_png();

struct LogoPreview {
  std::string pngBase64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
nlohmann::ordered_json to_json(const LogoPreview& preview);

// Renders the logo and writes the PNG to `destination` (replaced whole).
// Errors: those of render_svg_to_png, or "无法写入临时 Logo：{}".
std::expected<void, std::string> rasterize_logo_file(std::string_view svg, const std::filesystem::path& destination,
                                                     std::uint32_t width, std::optional<svg_raster::Color> color);

// Body of the command preview_logo: a blank path is the built-in logo, whose
// preview was drawn when the program was built.
std::expected<LogoPreview, std::string> preview_logo(std::string_view path);

}  // namespace korvinta::exporter

/*
 * Renders logos from SVG text: rasterize_logo_file writes a PNG of a given width and optional
 * colour with write_file_atomic, and preview_logo returns a base64 PNG at kLogoPreviewWidth with
 * its size. A user SVG is read under the size cap and decoded as subtitle bytes are before
 * rendering.
 */
#include "export/logo.hpp"

#include <fmt/format.h>

#include "common/crypto.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::exporter {
namespace {

// The height in a PNG's header (the first chunk, IHDR, after the signature).
std::uint32_t png_height(std::string_view png) {
  // A PNG starts with an 8-byte signature, then IHDR's 4-byte length and 4-byte type and its
  // width, so the big-endian height starts at byte 20; shorter input gives 0.
  constexpr std::size_t kHeightAt = 20;
  if (png.size() < kHeightAt + 4) return 0;
  std::uint32_t height = 0;
  for (std::size_t i = kHeightAt; i < kHeightAt + 4; ++i) height = (height << 8) | static_cast<unsigned char>(png[i]);
  return height;
}

}  // namespace

nlohmann::ordered_json to_json(const LogoPreview& preview) {
  nlohmann::ordered_json out;
  out["pngBase64"] = preview.pngBase64;
  out["width"] = preview.width;
  out["height"] = preview.height;
  return out;
}

std::expected<void, std::string> rasterize_logo_file(std::string_view svg, const std::filesystem::path& destination,
                                                     std::uint32_t width, std::optional<svg_raster::Color> color) {
  auto logo = svg_raster::render_svg_to_png(svg, width, color);
  if (!logo) return std::unexpected(logo.error());
  if (auto written = files::write_file_atomic(destination, logo->png); !written) {
    return std::unexpected(fmt::format("无法写入临时 Logo：{}", written.error()));
  }
  return {};
}

std::expected<LogoPreview, std::string> preview_logo(std::string_view path) {
  const std::string_view trimmed = common::trim_unicode(path);
  // A blank or all-whitespace path means the built-in logo, whose height comes from its PNG header
  // instead of a render.
  if (trimmed.empty()) {
    const std::string_view png = builtin_logo_preview_png();
    return LogoPreview{common::base64_encode(png), kLogoPreviewWidth, png_height(png)};
  }
  auto bytes = common::read_user_file(std::filesystem::path(std::string(trimmed)), kSvgFileCap, kSvgLabel);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string svg = subtitle::decode_subtitle_bytes(std::move(*bytes));
  auto logo = svg_raster::render_svg_to_png(svg, kLogoPreviewWidth, std::nullopt);
  if (!logo) return std::unexpected(logo.error());
  return LogoPreview{common::base64_encode(logo->png), kLogoPreviewWidth, logo->height};
}

}  // namespace korvinta::exporter

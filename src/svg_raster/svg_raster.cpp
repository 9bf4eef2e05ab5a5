/*
 * Turns SVG text into PNG bytes for a logo, and parses the logo colour the page supplies.
 * render_svg_to_png parses the text with librsvg and works out the document's pixel size from its
 * intrinsic dimensions at 96 DPI. It scales the document so its width matches the requested one,
 * draws it into a cairo ARGB32 surface, converts each pixel to straight RGBA (optionally
 * recoloured) and hands the rows to encode_rgba_png. Each C handle sits in a unique_ptr with a
 * matching deleter, so every early return releases it.
 */
#include "svg_raster/svg_raster.hpp"

#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/hex.hpp"
#include "common/text.hpp"

namespace korvinta::svg_raster {
namespace {

// Owners of the C handles.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDestroy {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDestroy>;

// Used both in the size arithmetic below and as librsvg's DPI, so absolute units give the same
// pixels when measuring and when drawing.
constexpr double kDpi = 96;

// One absolute length in pixels; nothing for a percentage (it needs a box).
std::optional<double> length_in_pixels(const RsvgLength& length) {
  switch (length.unit) {
    case RSVG_UNIT_PERCENT: return std::nullopt;
    case RSVG_UNIT_PX: return length.length;
    case RSVG_UNIT_IN: return length.length * kDpi;
    case RSVG_UNIT_CM: return length.length * kDpi / 2.54;
    case RSVG_UNIT_MM: return length.length * kDpi / 25.4;
    case RSVG_UNIT_PT: return length.length * kDpi / 72;
    case RSVG_UNIT_PC: return length.length * kDpi / 6;
    // There is no font size here, so em and ex take fixed 16 and 8 pixels; 2em reads as 32.
    case RSVG_UNIT_EM: return length.length * 16;
    case RSVG_UNIT_EX: return length.length * 8;
    default: return length.length;
  }
}

// The document's size: its width and height attributes, a missing one taken
// from the view box's aspect ratio, both from the view box when neither is
// given (a missing attribute reads as 100%).
std::optional<std::pair<double, double>> document_size(RsvgHandle* handle) {
  gboolean has_w = false, has_h = false, has_vb = false;
  RsvgLength w{}, h{};
  RsvgRectangle vb{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &w, &has_h, &h, &has_vb, &vb);
  const auto pw = length_in_pixels(w);
  const auto ph = length_in_pixels(h);
  if (pw && ph) return std::pair{*pw, *ph};
  // A view box with a zero or negative side gives no ratio, so the size stays unknown and
  // rendering fails.
  if (!has_vb || vb.width <= 0 || vb.height <= 0) return std::nullopt;
  // The height comes from the view box's ratio: a width of 200 px with a 100 × 50 view box gives
  // 200 × 100.
  if (pw) return std::pair{*pw, *pw * vb.height / vb.width};
  if (ph) return std::pair{*ph * vb.width / vb.height, *ph};
  return std::pair{vb.width, vb.height};
}

}  // namespace

// A three-digit form doubles each digit, so "#1e9" becomes "11ee99". Each pair then makes one byte
// as high × 16 + low, so "1e" gives 30. Any other length, or any non-hex digit, gives
// kLogoColorInvalid.
std::expected<Color, std::string> parse_logo_color(std::string_view text) {
  const auto fail = [] { return std::unexpected(std::string(kLogoColorInvalid)); };
  std::string_view s = common::trim_unicode(text);
  if (s.starts_with('#')) s.remove_prefix(1);
  std::string digits(s);
  if (digits.size() == 3) digits = {s[0], s[0], s[1], s[1], s[2], s[2]};
  if (digits.size() != 6) return fail();
  unsigned v[6];
  for (size_t i = 0; i < 6; ++i) {
    const auto digit = common::hex_digit_value(digits[i]);
    if (!digit) return fail();
    v[i] = *digit;
  }
  return Color{static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
               static_cast<std::uint8_t>(v[4] * 16 + v[5])};
}

// libpng's simplified writer is called twice: first with no buffer, which only reports the size
// needed, then into a string of that size, which is trimmed to the size the second call reports.
// On either failure the library's message is copied out before png_image_free releases the image.
std::expected<std::string, std::string> encode_rgba_png(const std::uint8_t* rgba, std::uint32_t width,
                                                        std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;  // 8-bit sRGB, straight alpha
  png_alloc_size_t size = 0;
  // Rows are packed at 4 bytes per pixel with no padding, matching how render_svg_to_png fills its
  // buffer.
  const auto stride = static_cast<png_int_32>(width * 4);
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba, stride, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(fmt::format("无法编码 PNG：{}", message));
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba, stride, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(fmt::format("无法编码 PNG：{}", message));
  }
  png.resize(size);
  return png;
}

std::expected<RenderedLogo, std::string> render_svg_to_png(std::string_view svg, std::uint32_t width,
                                                           std::optional<Color> color) {
  while (svg.starts_with("\xEF\xBB\xBF")) svg.remove_prefix(3);  // U+FEFF, any number

  // The system fonts come through fontconfig, whose sans-serif family falls
  // back to Noto Sans CJK for Chinese text.
  GError* raw_error = nullptr;
  HandlePtr handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &raw_error));
  ErrorPtr error(raw_error);
  // A null handle is what signals failure; the GError, when librsvg sets one, supplies the cause.
  if (!handle) return std::unexpected(fmt::format("无法解析 SVG：{}", error ? error->message : "unknown error"));
  rsvg_handle_set_dpi(handle.get(), kDpi);

  const auto size = document_size(handle.get());
  // The negated comparisons also reject NaN sizes.
  if (!size || !(size->first > 0) || !(size->second > 0)) return std::unexpected("SVG 没有有效的宽高");
  const float w = static_cast<float>(size->first);
  const float h = static_cast<float>(size->second);
  // For example, a 100 × 50 document drawn at width 300 gives scale 3 and height 150. A very wide
  // outline whose rounded height is below 1 keeps height 1. A huge height saturates at the uint32
  // maximum, so the side check below rejects it instead of wrapping.
  const float scale = static_cast<float>(width) / w;
  const double exact_height = std::round(static_cast<double>(h * scale));
  std::uint32_t height = 1;
  if (exact_height >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    height = std::numeric_limits<std::uint32_t>::max();
  } else if (exact_height >= 1) {
    height = static_cast<std::uint32_t>(exact_height);
  }

  // Both sides are checked before the casts to int for cairo, which also bounds the RGBA buffer
  // below.
  if (width == 0 || width > kMaxRasterSide || height > kMaxRasterSide) return std::unexpected("无法创建位图");
  SurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  // On failure cairo returns an error surface rather than null, so the status is what tells.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected("无法创建位图");
  {
    // The context lives only inside this block, so it is destroyed before the surface's pixels are
    // read.
    ContextPtr cr(cairo_create(surface.get()));
    // With the context scaled, librsvg draws in document units into a viewport of the document's
    // own size, and that viewport fills the whole width × height canvas.
    cairo_scale(cr.get(), scale, scale);
    const RsvgRectangle viewport{0, 0, size->first, size->second};
    GError* render_error = nullptr;
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &render_error)) {
      ErrorPtr owned(render_error);
      return std::unexpected(fmt::format("无法解析 SVG：{}", owned ? owned->message : "unknown error"));
    }
  }
  // A flush is required before the surface's memory is read directly.
  cairo_surface_flush(surface.get());

  // cairo keeps premultiplied ARGB in native-endian 32-bit words; the PNG
  // wants straight RGBA bytes.
  const int stride = cairo_image_surface_get_stride(surface.get());
  const std::uint8_t* data = cairo_image_surface_get_data(surface.get());
  std::vector<std::uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Reading whole 32-bit words lets the shifts below pick alpha, red, green and blue on either
    // byte order. The stride may exceed width × 4, so rows are located by the stride.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::uint8_t* out = rgba.data() + static_cast<size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
      const std::uint32_t p = row[x];
      const auto a = static_cast<std::uint8_t>(p >> 24);
      auto r = static_cast<std::uint8_t>(p >> 16);
      auto g = static_cast<std::uint8_t>(p >> 8);
      auto b = static_cast<std::uint8_t>(p);
      // A fully transparent pixel becomes all zeros, which also keeps the division by alpha below
      // from ever seeing 0.
      if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // The chosen colour is premultiplied by the pixel's alpha so it goes through the same
      // unpremultiply as a drawn colour. For alpha 128 and red 255, premultiply gives 128 and
      // unpremultiply gives (128 × 255 + 64) / 128 = 255.
      if (color) {
        r = premultiply(color->r, a);
        g = premultiply(color->g, a);
        b = premultiply(color->b, a);
      }
      const auto unpremultiply = [a](std::uint8_t c) {
        // Rounded division by alpha, clamped to 255 because a component above its alpha would
        // overflow a byte.
        return static_cast<std::uint8_t>(std::min(255u, (unsigned{c} * 255 + a / 2) / a));
      };
      out[0] = unpremultiply(r);
      out[1] = unpremultiply(g);
      out[2] = unpremultiply(b);
      out[3] = a;
    }
  }
  auto png = encode_rgba_png(rgba.data(), width, height);
  if (!png) return std::unexpected(png.error());
  return RenderedLogo{std::move(*png), width, height};
}

}  // namespace korvinta::svg_raster

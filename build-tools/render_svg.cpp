// Build step: draws an SVG file as a PNG once, so the running program needs no
// SVG renderer for it: the window's icon (the application mark) and the
// built-in logo's preview.
//
//   render_svg <input .svg> <width in pixels> <height in pixels> <output .png>
//
// The height is the one the drawing must come out at (the document's aspect
// ratio decides it); another height fails the build instead of shipping an
// image of the wrong shape.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "svg_raster/svg_raster.hpp"

namespace {

std::optional<std::uint32_t> read_side(std::string_view text) {
  std::uint32_t side = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), side);
  if (ec != std::errc() || end != text.data() + text.size() || side == 0 || side > 4096) return std::nullopt;
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: render_svg <input .svg> <width in pixels> <height in pixels> <output .png>\n";
    return 2;
  }
  const auto width = read_side(argv[2]);
  const auto height = read_side(argv[3]);
  if (!width || !height) {
    std::cerr << "render_svg: bad size " << argv[2] << " × " << argv[3] << "\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "render_svg: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto png = korvinta::svg_raster::render_svg_to_png(svg, *width, std::nullopt);
  if (!png) {
    std::cerr << "render_svg: " << png.error() << "\n";
    return 1;
  }
  if (png->height != *height) {
    std::cerr << "render_svg: " << argv[1] << " draws " << png->width << " × " << png->height << ", not " << *width
              << " × " << *height << "\n";
    return 1;
  }
  // Written beside the output and renamed, so a failed run leaves no half file.
  const std::filesystem::path output = argv[4];
  const std::filesystem::path partial = output.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(png->png.data(), static_cast<std::streamsize>(png->png.size()));
    if (!out.flush()) {
      std::cerr << "render_svg: cannot write " << partial << "\n";
      return 1;
    }
  }
  std::filesystem::rename(partial, output);
  return 0;
}

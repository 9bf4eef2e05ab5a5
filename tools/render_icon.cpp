// Build step: draws the application mark (an SVG) as a square PNG, so the
// window's icon is a ready raster when the program starts.
//
//   render_icon <input .svg> <size in pixels> <output .png>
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

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: render_icon <input .svg> <size in pixels> <output .png>\n";
    return 2;
  }
  const std::string_view size_text = argv[2];
  std::uint32_t size = 0;
  const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (ec != std::errc() || end != size_text.data() + size_text.size() || size == 0 || size > 1024) {
    std::cerr << "render_icon: bad size " << size_text << "\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "render_icon: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string svg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto png = korvinta::svg_raster::render_svg_to_png(svg, size, std::nullopt);
  if (!png) {
    std::cerr << "render_icon: " << png.error() << "\n";
    return 1;
  }
  if (png->height != size) {
    std::cerr << "render_icon: the mark is not square (" << png->width << " × " << png->height << ")\n";
    return 1;
  }
  // Written beside the output and renamed, so a failed run leaves no half file.
  const std::filesystem::path output = argv[3];
  const std::filesystem::path partial = output.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(png->png.data(), static_cast<std::streamsize>(png->png.size()));
    if (!out.flush()) {
      std::cerr << "render_icon: cannot write " << partial << "\n";
      return 1;
    }
  }
  std::filesystem::rename(partial, output);
  return 0;
}

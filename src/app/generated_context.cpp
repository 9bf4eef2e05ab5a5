#include "app/generated_context.hpp"

#include <charconv>
#include <stdexcept>

#include "common/build_settings_values.hpp"

namespace korvinta::app {

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') throw std::invalid_argument("invalid version");
      ++p;
    }
    if (p == end || (*p == '0' && p + 1 != end && p[1] != '.')) throw std::invalid_argument("invalid version");
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::invalid_argument("invalid version");
    p = next;
  }
  if (p != end) throw std::invalid_argument("invalid version");
  return version;
}

AppContext build_generated_context(std::span<const platform::EmbeddedAsset> assets) {
  AppContext context;
  context.identity = AppIdentity{
      .product_name = "Korvinta",
      .version = parse_semantic_version(build::kAppVersion),
      .version_text = build::kAppVersion,
      .identifier = "com.korvinta.desktop",
      .description = "下载 YouTube 视频，烧录 SRT 字幕并叠加 SVG Logo",
      .package_name = "korvinta",
  };
  context.window = platform::WindowConfig{
      .label = "main",
      .title = "视频字幕",
      .width = 1200,
      .height = 840,
      .min_width = 960,
      .min_height = 640,
      .decorations = false,
      .centered = true,
      .resizable = true,
      .start_path = "index.html",
  };
  context.assets = platform::AssetTable(assets);
  context.asset_scope = platform::default_scope_folders();
  return context;
}

}  // namespace korvinta::app

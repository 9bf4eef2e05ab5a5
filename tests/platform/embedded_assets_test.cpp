/*
 * Checks the page files compiled into the program against the build output in KORVINTA_PAGE_DIST.
 * Every built file must be served under its slash-prefixed relative path with identical bytes, and
 * the table may hold nothing extra. A few named files must also be present with the expected
 * content type and contents.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/webview/asset_table.hpp"

namespace korvinta::platform {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryBuiltFileRoundTrips) {
  const AssetTable table(embedded_assets());
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(KORVINTA_PAGE_DIST)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // For example, dist/js/app.js becomes the key /js/app.js; generic_string uses forward slashes
    // on every platform.
    const std::string key = "/" + fs::relative(entry.path(), KORVINTA_PAGE_DIST).generic_string();
    const auto served = table.get(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(served->body, read(entry.path())) << key;
  }
  // Equal counts, with every built file found above, mean the table holds no entry without a built
  // file.
  EXPECT_EQ(files, table.entries().size());
}

TEST(EmbeddedAssets, HoldTheFrameTheWorkletAndTheLogos) {
  const AssetTable table(embedded_assets());
  for (const char* key : {"/index.html", "/theme-start.js", "/voice-capture-processor.js", "/logo.svg",
                          "/logo-dark.svg", "/logo-norquill.svg"}) {
    EXPECT_TRUE(table.get(key).has_value()) << key;
  }
  const auto frame = table.get("/index.html");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->content_type, "text/html; charset=utf-8");
  EXPECT_NE(frame->body.find("data-static-shell"), std::string::npos) << "the static frame";
  EXPECT_EQ(frame->body.find("<script>"), std::string::npos) << "no inline script";
}

// The window's icon is drawn from the mark when the program is built.
TEST(EmbeddedAssets, HoldTheWindowIconAsA128PixelPng) {
  const AssetTable table(embedded_assets());
  const auto icon = table.get("/window-icon.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->content_type, "image/png");
  // 24 bytes cover the 8-byte signature, the chunk length, the IHDR type at 12 and the big-endian
  // width and height at 16 and 20.
  ASSERT_GE(icon->body.size(), 24u);
  EXPECT_EQ(icon->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(icon->body.substr(12, 4), "IHDR");
  // Each byte goes through unsigned char first, so bytes of 0x80 and up are not sign-extended
  // before shifting.
  const auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(icon->body[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(icon->body[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(icon->body[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(icon->body[at + 3]));
  };
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
}

}  // namespace
}  // namespace korvinta::platform

#include "platform/webview/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace korvinta::platform {
namespace {

std::vector<unsigned char> pack(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, ServesKnownPathsDecompressedAndNothingElse) {
  const auto html = pack("<!doctype html>");
  const auto js = pack("export {}");
  const std::vector<unsigned char> corrupt{1, 2, 3, 4};
  const EmbeddedAsset assets[] = {
      {"/assets/a.js", js},
      {"/bad.css", corrupt},
      {"/index.html", html},
  };
  const AssetTable table(assets);
  ASSERT_TRUE(table.get("/index.html"));
  EXPECT_EQ(table.get("/index.html")->body, "<!doctype html>");
  EXPECT_EQ(table.get("/assets/a.js")->content_type, "text/javascript; charset=utf-8");
  for (const char* missing : {"/", "/INDEX.HTML", "/index.htm", "/assets/", "index.html", "/bad.css"}) {
    EXPECT_FALSE(table.get(missing).has_value()) << missing;
  }
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/logo.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/home/u/v.MP4", "video/mp4"},
      {"/v.mkv", "video/x-matroska"},
      {"/dub.wav", "audio/wav"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace korvinta::platform

#include "svg_raster/svg_raster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <vector>

namespace korvinta::svg_raster {
namespace {
using ::testing::StartsWith;

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(y * width + x) * 4]; }
};

Pixels decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  Pixels p{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr));
  return p;
}

std::string svg(std::string_view size_attrs, std::string_view body) {
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + std::string(size_attrs) + ">" + std::string(body) +
         "</svg>";
}

TEST(ParseLogoColor, AcceptsSixOrThreeDigitsWithOrWithoutHash) {
  for (const char* text : {"#FF8800", "ff8800", "  #f80\t", "\u3000#fF8800"}) {
    const auto c = parse_logo_color(text);
    ASSERT_TRUE(c.has_value()) << text;
    EXPECT_EQ(*c, (Color{255, 136, 0})) << text;
  }
  for (const char* text : {"#ff88", "##f80", "#ff880g", "", "red", "#", "#ff8800ff", "#中a"}) {
    EXPECT_EQ(parse_logo_color(text).error(), kLogoColorInvalid) << text;
  }
}

TEST(Premultiply, RoundsLikeTheRasteriser) {
  EXPECT_EQ(premultiply(255, 255), 255);
  EXPECT_EQ(premultiply(255, 128), 128);
  EXPECT_EQ(premultiply(136, 128), 68);
  EXPECT_EQ(premultiply(1, 127), 0);
  EXPECT_EQ(premultiply(1, 128), 1);
  EXPECT_EQ(premultiply(0, 200), 0);
}

TEST(RenderSvgToPng, SizesFollowTheRequestedWidthAndTheAspectRatio) {
  struct Case {
    std::string attrs;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {R"(viewBox="0 0 120 40" width="120" height="40")", 480, 160},
      {R"(viewBox="0 0 120 40" width="120" height="40")", 538, 179},
      {R"(width="100" height="1")", 480, 5},
      {R"(width="1000" height="1")", 480, 1},  // 0.48 rounds to 0, raised to 1
      {R"(viewBox="0 0 30 10")", 90, 30},      // no width and height: the view box
      {R"(width="60" viewBox="0 0 30 10")", 90, 30},
      {R"(width="1in" height="0.5in")", 100, 50},
  };
  for (const auto& c : cases) {
    const auto logo = render_svg_to_png(svg(c.attrs, R"(<rect width="10" height="10"/>)"), c.width, std::nullopt);
    ASSERT_TRUE(logo.has_value()) << c.attrs << ": " << logo.error();
    EXPECT_EQ(logo->width, c.width) << c.attrs;
    EXPECT_EQ(logo->height, c.height) << c.attrs;
    const auto pixels = decode(logo->png);
    EXPECT_EQ(pixels.width, c.width);
    EXPECT_EQ(pixels.height, c.height);
  }
}

TEST(RenderSvgToPng, RefusesWhatCannotBeDrawn) {
  struct Case {
    std::string svg;
    std::uint32_t width;
    const char* error;
  };
  const Case cases[] = {
      {"this is not svg", 100, "无法解析 SVG："},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"", 100, "无法解析 SVG："},
      {svg(R"(width="0" height="10")", ""), 100, "SVG 没有有效的宽高"},
      {svg("", ""), 100, "SVG 没有有效的宽高"},
      {svg(R"(width="10" height="10")", ""), 0, "无法创建位图"},
      {svg(R"(width="1" height="1000")", ""), 100, "无法创建位图"},  // 100 000 pixels tall
  };
  for (const auto& c : cases) {
    const auto logo = render_svg_to_png(c.svg, c.width, std::nullopt);
    ASSERT_FALSE(logo.has_value()) << c.svg;
    EXPECT_THAT(logo.error(), StartsWith(c.error)) << c.svg;
  }
}

TEST(RenderSvgToPng, IgnoresByteOrderMarksAtTheStart) {
  const auto plain = svg(R"(width="20" height="10")", R"(<circle cx="5" cy="5" r="4" fill="#123456"/>)");
  const auto a = render_svg_to_png(plain, 40, std::nullopt);
  const auto b = render_svg_to_png("\xEF\xBB\xBF\xEF\xBB\xBF" + plain, 40, std::nullopt);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->png, b->png);
}

TEST(RenderSvgToPng, WritesStraightAlphaRgba) {
  const auto logo = render_svg_to_png(
      svg(R"(width="4" height="2")", R"(<rect width="2" height="2" fill="#ff8000" fill-opacity="0.5"/>)"), 4,
      std::nullopt);
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(static_cast<unsigned char>(logo->png[24]), 8u);  // bit depth
  EXPECT_EQ(static_cast<unsigned char>(logo->png[25]), 6u);  // colour type RGBA
  const auto p = decode(logo->png);
  const auto* half = p.at(0, 0);
  EXPECT_NEAR(half[3], 128, 1);
  EXPECT_NEAR(half[0], 255, 2);
  EXPECT_NEAR(half[1], 128, 2);
  EXPECT_EQ(half[2], 0);
  const auto* clear = p.at(3, 1);
  EXPECT_EQ(clear[0] | clear[1] | clear[2] | clear[3], 0);
}

TEST(RenderSvgToPng, RecolouringKeepsTheShapeAndItsEdges) {
  const auto doc =
      svg(R"(width="40" height="20")", R"(<rect x="0" y="0" width="10" height="20" fill="#ff0000"/>)"
                                       R"(<rect x="10" y="0" width="10" height="20" fill="#0000ff" opacity="0.25"/>)"
                                       R"(<circle cx="30" cy="10" r="6.3" fill="#00ff00"/>)");
  const auto original = render_svg_to_png(doc, 40, std::nullopt);
  const auto painted = render_svg_to_png(doc, 40, Color{0x12, 0xAB, 0xEF});
  ASSERT_TRUE(original.has_value() && painted.has_value());
  const auto a = decode(original->png);
  const auto b = decode(painted->png);
  int partial_edges = 0;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const auto* pa = a.at(x, y);
      const auto* pb = b.at(x, y);
      ASSERT_EQ(pa[3], pb[3]) << x << "," << y;  // alpha unchanged
      if (pb[3] == 0) {
        EXPECT_EQ(pb[0] | pb[1] | pb[2], 0);
        continue;
      }
      if (pb[3] < 255) ++partial_edges;
      // Straight colour after the premultiplied round trip stays near the paint.
      const int tolerance = 255 / pb[3] + 1;
      EXPECT_NEAR(pb[0], 0x12, tolerance);
      EXPECT_NEAR(pb[1], 0xAB, tolerance);
      EXPECT_NEAR(pb[2], 0xEF, tolerance);
    }
  }
  EXPECT_GT(partial_edges, 0);
  EXPECT_NEAR(b.at(15, 10)[3], 64, 1);
}

std::string chinese_text(std::string_view family) {
  return svg(R"(width="80" height="40")", std::string(R"(<text x="0" y="30" font-size="30" font-family=")") +
                                              std::string(family) + R"(">中文</text>)");
}

TEST(RenderSvgToPng, DrawsChineseTextWithAnInstalledChineseFace) {
  const auto logo = render_svg_to_png(chinese_text("sans-serif"), 160, std::nullopt);
  ASSERT_TRUE(logo.has_value());
  const auto p = decode(logo->png);
  int inked = 0;
  for (std::uint32_t i = 0; i < p.width * p.height; ++i) inked += p.rgba[i * 4 + 3] > 128;
  EXPECT_GT(inked, 300);
  // The glyphs come from one of the Noto CJK faces (fonts-noto-cjk), which one
  // by the locale's language, never from missing-glyph boxes: the rendering
  // equals that of the face named outright.
  bool matched = false;
  for (const char* face :
       {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans CJK HK"}) {
    const auto named = render_svg_to_png(chinese_text(face), 160, std::nullopt);
    ASSERT_TRUE(named.has_value());
    matched = matched || named->png == logo->png;
  }
  EXPECT_TRUE(matched);
}

}  // namespace
}  // namespace korvinta::svg_raster

#include "common/text.hpp"

#include <gtest/gtest.h>

namespace korvinta::common {
namespace {

TEST(SanitizeUtf8, ReplacesEveryInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"中文", "中文"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                              // a character cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong "/" is never decoded
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate half
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(sanitize_utf8(c.in)));
  }
  EXPECT_FALSE(is_valid_utf8("\xFF"));
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode("  a b \t\n"), "a b");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80"
                         "字幕"
                         "\xC2\xA0"),
            "字幕");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B"
                         "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode(" \t "), "");
  EXPECT_TRUE(is_blank("\xE3\x80\x80 "));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(TrimUnicode, InvalidBytesAtEitherEndCountAsVisible) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xFF ", "\xFF"},
      {" \x80", "\x80"},                           // a stray continuation byte
      {"\xE3\x80 ", "\xE3\x80"},                   // an ideographic space cut short
      {"\xC2\xA0\xE3\x80", "\xE3\x80"},            // no-break space, then a cut character
      {"x\x80\x80\x80\x80", "x\x80\x80\x80\x80"},  // more continuation bytes than a character has
      {"a\xE3\x80\x80\xE3\x80\x80", "a"},          // two ideographic spaces
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},   // a four-byte character stays
      {"x\xE2\x80\xA8", "x"},                      // line separator
      {"\xE1\x9A\x80x\x0B\x0C", "x"},              // ogham space mark; vertical tab, form feed
      {"\x85x", "\x85x"},                          // a lone 0x85 byte is no next-line character
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Utf8Boundaries, NeverSplitACharacter) {
  const std::string text = "a中b";  // 'a', 3 bytes, 'b'
  EXPECT_EQ(utf8_boundary_forward(text, 2), 4u);
  EXPECT_EQ(utf8_boundary_forward(text, 1), 1u);
  EXPECT_EQ(utf8_prefix(text, 3), "a");
  EXPECT_EQ(utf8_prefix(text, 4), "a中");
  EXPECT_EQ(utf8_prefix(text, 99), text);
}

TEST(AsciiCase, FoldsOnlyAscii) {
  EXPECT_TRUE(ascii_iequals("zh-Hans", "ZH-hans"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ under ASCII folding
  EXPECT_EQ(ascii_lower("EN-us"), "en-us");
}

}  // namespace
}  // namespace korvinta::common

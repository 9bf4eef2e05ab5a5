#include "common/text.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <vector>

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

// A name the system gave as bytes, shown so that each byte can be told apart.
TEST(EscapeInvalidUtf8, WritesEveryByteOfAnInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v/中文.mp4", "/v/中文.mp4"},
      {"/v/caf\xE9.mp4", "/v/caf\\xE9.mp4"},                 // Latin-1
      {"/v/\xE4\xB8.mp4", "/v/\\xE4\\xB8.mp4"},              // a character cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                            // an overlong "/"
      {"\xB2\xBB\xCA\xC7.srt", "\\xB2\\xBB\\xCA\\xC7.srt"},  // GBK
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escape_invalid_utf8(in), out) << in;
    EXPECT_TRUE(is_valid_utf8(escape_invalid_utf8(in)));
  }
}

// Whether ICU's decoder reads every character of `bytes` without an error.
bool icu_reads_all(std::string_view bytes) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

TEST(IsValidUtf8, AgreesWithTheDecoderOnEverySequenceOfBoundaryBytes) {
  // Every byte as a lead, followed by up to three bytes from the edges of
  // the ranges a well-formed sequence allows, so overlong forms, surrogates,
  // values above U+10FFFF and sequences cut short are all met; each is also
  // put after eight ASCII bytes and before more, where whole words are read.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xFF};
  std::vector<std::string> sequences;
  for (int lead = 0; lead < 256; ++lead) {
    const std::string one(1, static_cast<char>(lead));
    sequences.push_back(one);
    for (auto b : edges) {
      const std::string two = one + static_cast<char>(b);
      sequences.push_back(two);
      for (auto c : edges) {
        const std::string three = two + static_cast<char>(c);
        sequences.push_back(three);
        for (auto d : {0x80, 0xBF, 0xC0}) sequences.push_back(three + static_cast<char>(d));
      }
    }
  }
  for (const auto& sequence : sequences) {
    for (const std::string& text : {sequence, "abcdefgh" + sequence + "ijklmnopq"}) {
      ASSERT_EQ(is_valid_utf8(text), icu_reads_all(text)) << ::testing::PrintToString(text);
    }
  }
  EXPECT_TRUE(is_valid_utf8("第 1 行字幕 line \xF0\x9F\x98\x80 and more ASCII text after it"));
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

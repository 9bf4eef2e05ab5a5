/*
 * Checks percent decoding in three modes against one table. percent_decode returns nullopt for any
 * malformed escape and, by default, for %00; PercentNul::kKeep lets %00 through; form_decode turns
 * '+' into a space and leaves a bad escape as literal text ("%+41" becomes "% 41"). percent_encode
 * escapes every byte the predicate refuses, in upper-case hex.
 */
#include "common/percent.hpp"

#include <gtest/gtest.h>

namespace korvinta::common {
namespace {

using namespace std::string_literals;

TEST(PercentDecode, DecodesEachEscapeOnceAndRefusesABadOne) {
  struct Case {
    std::string text;
    std::optional<std::string> strict;  // percent_decode, NUL refused
    std::optional<std::string> nul_kept;
    std::string form;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"/a%20b/%E5%AD%97", "/a b/字", "/a b/字", "/a b/字"},
      {"%2e%2E", "..", "..", ".."},
      {"%252e", "%2e", "%2e", "%2e"},  // decoded once only
      {"a+b", "a+b", "a+b", "a b"},
      {"%2B", "+", "+", "+"},
      {"%", std::nullopt, std::nullopt, "%"},
      {"%4", std::nullopt, std::nullopt, "%4"},
      {"x%4", std::nullopt, std::nullopt, "x%4"},
      {"%zz", std::nullopt, std::nullopt, "%zz"},
      {"%4g%41", std::nullopt, std::nullopt, "%4gA"},
      {"%%41", std::nullopt, std::nullopt, "%A"},
      {"%+41", std::nullopt, std::nullopt, "% 41"},
      {"%-1", std::nullopt, std::nullopt, "%-1"},
      {"a%00b", std::nullopt, "a\0b"s, "a\0b"s},
      {"%ff%FF", "\xff\xff", "\xff\xff", "\xff\xff"},
      {"\n\x7f", "\n\x7f", "\n\x7f", "\n\x7f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.strict) << c.text;
    EXPECT_EQ(percent_decode(c.text, PercentNul::kKeep), c.nul_kept) << c.text;
    EXPECT_EQ(form_decode(c.text), c.form) << c.text;
  }
}

TEST(PercentEncode, EscapesWhatTheSetRefusesInUpperCaseAndReadsBack) {
  const auto letters_only = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  EXPECT_EQ(percent_encode("ab c%\xe5\x00z"s, letters_only), "ab%20c%25%E5%00z");
  EXPECT_EQ(percent_encode("", letters_only), "");
  std::string every_byte;
  // All 256 byte values, NUL included, so reading them back needs PercentNul::kKeep; the default
  // mode would answer nullopt for the %00.
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  EXPECT_EQ(percent_decode(percent_encode(every_byte, letters_only), PercentNul::kKeep), every_byte);
}

}  // namespace
}  // namespace korvinta::common

#include "common/hex.hpp"

#include <gtest/gtest.h>

namespace korvinta::common {
namespace {

TEST(Hex, EveryByteReadsBackInBothCases) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (const HexCase letters : {HexCase::kLower, HexCase::kUpper}) {
      std::string digits;
      append_hex_byte(digits, static_cast<unsigned char>(byte), letters);
      ASSERT_EQ(digits.size(), 2u);
      const auto high = hex_digit_value(digits[0]);
      const auto low = hex_digit_value(digits[1]);
      ASSERT_TRUE(high && low) << digits;
      EXPECT_EQ(*high * 16 + *low, byte) << digits;
    }
  }
  std::string out;
  append_hex_byte(out, 0xAF, HexCase::kUpper);
  append_hex_byte(out, 0xAF);
  EXPECT_EQ(out, "AFaf");
}

TEST(Hex, OnlyDigitsAndTheFirstSixLettersAreDigits) {
  // The neighbours of each range in ASCII, and bytes past it.
  for (const char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\x80', '\xff'}) {
    EXPECT_FALSE(hex_digit_value(c).has_value()) << static_cast<int>(c);
    EXPECT_FALSE(is_hex_digit(c)) << static_cast<int>(c);
  }
  EXPECT_EQ(hex_digit_value('0'), 0u);
  EXPECT_EQ(hex_digit_value('9'), 9u);
  EXPECT_EQ(hex_digit_value('a'), 10u);
  EXPECT_EQ(hex_digit_value('F'), 15u);
}

TEST(Hex, EncodesAWholeBufferInLowerCase) {
  EXPECT_EQ(hex_encode(std::string_view("\x00\x01\x7f\x80\xfe\xff", 6)), "00017f80feff");
  EXPECT_EQ(hex_encode(""), "");
}

}  // namespace
}  // namespace korvinta::common

#include "common/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvinta::common {
namespace {

TEST(ParseNumbers, AcceptOnlyWholePlainNumbers) {
  EXPECT_EQ(parse_integer<int>("42"), 42);
  EXPECT_EQ(parse_integer<int>("-7"), -7);
  for (const char* bad : {"", " 1", "1 ", "+1", "0x10", "1.0", "12a", "99999999999"}) {
    EXPECT_FALSE(parse_integer<int>(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_double("1.5"), 1.5);
  EXPECT_EQ(parse_double("3e2"), 300.0);
  EXPECT_EQ(parse_double(".5"), 0.5);
  for (const char* bad : {"", "inf", "nan", "-inf", " 1", "1 ", "+1", "0x1p3", "1e999", "1,5"}) {
    EXPECT_FALSE(parse_double(bad).has_value()) << bad;
  }
}

TEST(FormatFixed, RoundsTiesToEven) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {12.5, 0, "12"},           {13.5, 0, "14"},
      {0.25, 1, "0.2"},          {0.35, 1, "0.3"},  // 0.35 is below the tie in binary
      {99.95, 1, "100.0"},       {-0.04, 1, "0.0"},
      {1234.5678, 2, "1234.57"}, {0, 1, "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value;
}

TEST(FormatShortest, RoundTrips) {
  EXPECT_EQ(format_shortest(0.1), "0.1");
  EXPECT_EQ(format_shortest(12.0), "12");
  EXPECT_EQ(format_shortest(0.1f), "0.1");
  EXPECT_EQ(format_shortest(33.333332f), "33.333332");
}

TEST(ClampTo, NeverOverflows) {
  EXPECT_EQ(clamp_to<std::uint32_t>(-5.0), 0u);
  EXPECT_EQ(clamp_to<std::uint32_t>(1e20), UINT32_MAX);
  EXPECT_EQ(clamp_to<std::int64_t>(std::nan("")), 0);
  EXPECT_EQ(round_half_away<int>(2.5), 3);
  EXPECT_EQ(round_half_away<int>(-2.5), -3);
}

}  // namespace
}  // namespace korvinta::common

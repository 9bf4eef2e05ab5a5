#include "commands/arguments.hpp"

#include <gtest/gtest.h>

namespace korvinta::commands {
namespace {

using nlohmann::json;

TEST(ArgumentsTest, DescribesFoundValuesInTheReadersWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"5.0", "floating point `5.0`"},
      {"1e3", "floating point `1000.0`"},
      {"-0.25", "floating point `-0.25`"},
      {R"("abc")", R"(string "abc")"},
      {R"("say \"hi\"\n")", R"(string "say \"hi\"\n")"},
      {"[1, 2]", "sequence"},
      {R"({"a": 1})", "map"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(describe_json_value(json::parse(text)), expected) << text;
  }
}

TEST(ArgumentsTest, U32TakesWholeNumbersInRangeOnly) {
  struct Case {
    const char* text;
    std::expected<std::uint32_t, std::string> expected;
  };
  const Case cases[] = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"-1", std::unexpected("invalid value: integer `-1`, expected u32")},
      {"4294967296", std::unexpected("invalid value: integer `4294967296`, expected u32")},
      {"2.5", std::unexpected("invalid type: floating point `2.5`, expected u32")},
      {"5.0", std::unexpected("invalid type: floating point `5.0`, expected u32")},
      {"1e3", std::unexpected("invalid type: floating point `1000.0`, expected u32")},
      {R"("7")", std::unexpected(R"(invalid type: string "7", expected u32)")},
      {"null", std::unexpected("invalid type: null, expected u32")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_u32(json::parse(c.text)), c.expected) << c.text;
}

TEST(ArgumentsTest, OtherReadersCheckTheJsonType) {
  EXPECT_EQ(read_f64(json::parse("3")), 3.0);
  EXPECT_EQ(read_f64(json::parse("-1.25")), -1.25);
  EXPECT_EQ(read_f64(json::parse("18446744073709551615")), 18446744073709551615.0);
  EXPECT_EQ(read_f64(json::parse(R"("1.5")")).error(), R"(invalid type: string "1.5", expected f64)");
  EXPECT_EQ(read_bool(json::parse("true")), true);
  EXPECT_EQ(read_bool(json::parse("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_string(json::parse(R"("")")), "");
  EXPECT_EQ(read_string(json::parse("[]")).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(read_string(json::parse("{}")).error(), "invalid type: map, expected a string");
}

}  // namespace
}  // namespace korvinta::commands

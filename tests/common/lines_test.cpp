#include "common/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvinta::common {
namespace {

std::vector<std::string> lines_of(std::string_view text, CarriageReturn carriage_return) {
  std::vector<std::string> out;
  for (const std::string_view line : lines(text, carriage_return)) out.emplace_back(line);
  return out;
}

TEST(Lines, SplitsAsEachReadingOfCarriageReturnSays) {
  using enum CarriageReturn;
  struct Case {
    std::string text;
    CarriageReturn carriage_return;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", kKept, {}},
      {"", kLineEnd, {}},
      {"\n", kKept, {""}},
      {"\n\n", kKept, {"", ""}},
      {"a", kKept, {"a"}},
      {"a\nb", kKept, {"a", "b"}},
      {"a\nb\n", kKept, {"a", "b"}},  // a line end at the end opens no line
      {"a\n\nb\n\n", kKept, {"a", "", "b", ""}},
      {"a\r\nb\r", kKept, {"a\r", "b\r"}},
      {"a\rb\n", kKept, {"a\rb"}},
      {"a\r\nb\r", kDroppedAtLineEnd, {"a", "b"}},
      {"a\rb\r\n", kDroppedAtLineEnd, {"a\rb"}},  // only the '\r' that ends a line goes
      {"a\r\r\n", kDroppedAtLineEnd, {"a\r"}},
      {"\r\n", kDroppedAtLineEnd, {""}},
      {"\r", kDroppedAtLineEnd, {""}},
      {"a\r\nb", kLineEnd, {"a", "b"}},  // "\r\n" is one line end
      {"a\rb\nc\r\rd", kLineEnd, {"a", "b", "c", "", "d"}},
      {"a\r", kLineEnd, {"a"}},
      {"\r\r\n\n", kLineEnd, {"", "", ""}},
      {"\n\r", kLineEnd, {"", ""}},  // "\n\r" is two line ends
      {"a\rb\rc\r\nd\n", kLineEnd, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.text, c.carriage_return), c.lines)
        << ::testing::PrintToString(c.text) << " read with " << static_cast<int>(c.carriage_return);
  }
}

TEST(Lines, ViewsPointIntoTheText) {
  const std::string text = "one\r\ntwo";
  std::vector<std::string_view> seen;
  for (const std::string_view line : lines(text, CarriageReturn::kLineEnd)) seen.push_back(line);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].data(), text.data());
  EXPECT_EQ(seen[1].data(), text.data() + 5);
}

}  // namespace
}  // namespace korvinta::common

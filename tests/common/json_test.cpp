// The reader of JSON from outside: its nesting bound, where a member named
// twice stands, and which of two such members counts.
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvinta::common {
namespace {

// `levels` containers nested in each other, innermost holding 1: arrays,
// objects (under the member "k"), or the two in turn.
std::string nested(std::size_t levels, char kind) {
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < levels; ++i) {
    const bool array = kind == '[' || (kind == '~' && i % 2 == 0);
    open += array ? "[" : "{\"k\":";
    close += array ? "]" : "}";
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

std::size_t depth_of(const nlohmann::json& value) {
  std::size_t depth = 0;
  for (const nlohmann::json* at = &value; at->is_structured(); at = &*at->begin()) ++depth;
  return depth;
}

TEST(JsonReader, ReadsUpTo256LevelsAndRefusesDeeperTextsAtOnce) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::size_t> depth;  // nothing: refused as too deep
  };
  std::vector<Case> cases;
  for (const char kind : {'[', '{', '~'}) {
    for (const std::size_t levels : {255, 256, 257}) {
      cases.push_back({std::string(1, kind) + std::to_string(levels), nested(levels, kind),
                       levels <= kMaxJsonDepth ? std::optional(levels) : std::nullopt});
    }
  }
  // Far deeper, never closed: refused on reaching the bound, not at the end.
  cases.push_back({"16 MiB of [", std::string(16 << 20, '['), std::nullopt});
  cases.push_back({"a million objects",
                   [] {
                     std::string text;
                     for (int i = 0; i < 1'000'000; ++i) text += "{\"a\":";
                     return text;
                   }(),
                   std::nullopt});
  // Deep inside a member of an answer that is otherwise fine.
  cases.push_back({"deep member", "{\"ok\":true,\"data\":" + nested(300, '[') + "}", std::nullopt});
  // Brackets inside strings are text, also after an escaped quote.
  cases.push_back({"brackets in a string", "[\"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"]", 1});
  cases.push_back({"escaped backslash", "[\"\\\\\",\"" + std::string(300, '[') + "\"]", 1});
  // Many shallow siblings are not deep.
  cases.push_back({"many siblings",
                   [] {
                     std::string text = "[";
                     for (int i = 0; i < 100'000; ++i) text += "[[1]],";
                     return text + "0]";
                   }(),
                   3});

  for (const auto& c : cases) {
    for (const bool strict : {true, false}) {
      const auto read = strict ? parse_json_strict(c.text) : parse_json_lenient(c.text);
      ASSERT_EQ(read.has_value(), c.depth.has_value()) << c.name;
      if (read) {
        EXPECT_EQ(depth_of(*read), *c.depth) << c.name;
        continue;
      }
      EXPECT_EQ(read.error().kind, JsonErrorKind::kTooDeep) << c.name;
      EXPECT_EQ(read.error().text, "JSON 嵌套超过 256 层") << c.name;
    }
  }
}

TEST(JsonReader, TheDuplicateCheckSeesWhereTheMemberStands) {
  struct Seen {
    std::vector<std::string> place;
    std::string key;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  const JsonDuplicateCheck record = [&](JsonPlace place, std::string_view key) {
    seen.push_back({{place.begin(), place.end()}, std::string(key)});
    return key == "refused";
  };
  const auto read = parse_json_strict(
      R"({"a":1,"a":2,"s":[{"x":{"k":1,"k":2}},[{"y":0,"y":1}]],"t":{"u":[]},"t2":{"v":0,"v":3}})", record);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_EQ(seen, (std::vector<Seen>{{{}, "a"}, {{"s", "#", "x"}, "k"}, {{"s", "#", "#"}, "y"}, {{"t2"}, "v"}}));
  // A member allowed twice keeps its later value.
  EXPECT_EQ((*read)["a"], 2);
  EXPECT_EQ((*read)["s"][0]["x"]["k"], 2);
  EXPECT_EQ((*read)["t2"]["v"], 3);

  const auto refused = parse_json_strict(R"({"a":{"b":[{"refused":1,"refused":2}]}})", record);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, JsonErrorKind::kDuplicate);
  EXPECT_EQ(refused.error().text, "duplicate field `refused`");
  EXPECT_EQ(seen.back(), (Seen{{"a", "b", "#"}, "refused"}));
}

TEST(JsonReader, WithoutACheckTheStrictReaderRefusesEveryDuplicateAndTheLenientOneKeepsTheLater) {
  const std::string text = R"({"a":{"b":1,"b":[2]}})";
  EXPECT_EQ(parse_json_strict(text).error().kind, JsonErrorKind::kDuplicate);
  EXPECT_EQ(parse_json_lenient(text).value(), nlohmann::json::parse(R"({"a":{"b":[2]}})"));
  for (const char* bad : {"", "[1,]", "{\"a\":1} x", "[1"}) {
    EXPECT_EQ(parse_json_lenient(bad).error().kind, JsonErrorKind::kSyntax) << bad;
  }
  EXPECT_EQ(parse_json_lenient(" [1] \r\n\t").value(), nlohmann::json::array({1}));
}

}  // namespace
}  // namespace korvinta::common

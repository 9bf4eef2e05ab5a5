// A name in bytes that are no UTF-8, on its way to the page and back.
#include "common/page_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace korvinta::common {
namespace {

TEST(PageJson, KeepsTheBytesOfANameAndWritesEverythingElseAsTheLibraryDoes) {
  const std::pair<nlohmann::ordered_json, std::string> cases[] = {
      // Valid text: the library's own dump, byte for byte.
      {{{"path", "/v/中文.mp4"}, {"bytes", 1.5}, {"ok", true}, {"none", nullptr}},
       R"({"path":"/v/中文.mp4","bytes":1.5,"ok":true,"none":null})"},
      {{{"path", "/v/caf\xE9.mp4"}, {"n", 2}}, R"({"path":"/v/caf\udce9.mp4","n":2})"},
      // Every byte of a sequence cut short, and the escapes of the text around it.
      {nlohmann::ordered_json::array({"\"a\"\t\x01\xE4\xB8"}), R"(["\"a\"\t\u0001\udce4\udcb8"])"},
      // In a key, and deep in the tree.
      {{{"caf\xE9", {{"list", {"\xFF"}}}}}, R"({"caf\udce9":{"list":["\udcff"]}})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(page_json_text(value), text);
}

TEST(PageJson, TheMarkedBytesAreBytesAgainOnlyInAPath) {
  const std::string mark(kRawByteMark);
  struct Case {
    std::string from_page, as_path, as_text;
  };
  const Case cases[] = {
      {"/v/caf" + mark + "\u00E9.mp4", "/v/caf\xE9.mp4", "/v/caf\uFFFD.mp4"},
      {mark + "\u0080" + mark + "\u00FF", "\x80\xFF", "\uFFFD\uFFFD"},
      {"plain 中文", "plain 中文", "plain 中文"},
      // A mark not followed by a byte's code point is the text's own.
      {mark + "A", mark + "A", mark + "A"},
      {"end" + mark, "end" + mark, "end" + mark},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restore_raw_bytes(c.from_page, true), c.as_path) << c.from_page;
    EXPECT_EQ(restore_raw_bytes(c.from_page, false), c.as_text) << c.from_page;
  }
}

}  // namespace
}  // namespace korvinta::common

// Records read through their field tables, with the reader's texts.
#include "commands/records.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace korvinta::commands {
namespace {

using nlohmann::json;

struct Cue {
  double start = 0;
  double end = 0;
  std::string text;
};
constexpr auto record_fields(std::type_identity<Cue>) {
  return fields("Cue", field("start", &Cue::start), field("end", &Cue::end), field("text", &Cue::text));
}

struct Tidy {
  std::vector<Cue> cues;
  std::string srt_path;
  std::optional<std::uint32_t> chunk;
  std::optional<Cue> title;
  bool strict = false;
};
constexpr auto record_fields(std::type_identity<Tidy>) {
  return fields("TidyRequest", field("cues", &Tidy::cues), field("srtPath", &Tidy::srt_path),
                field("chunk", &Tidy::chunk), field("title", &Tidy::title), field("strict", &Tidy::strict));
}

TEST(Records, ReadObjectsArraysAndNestedRecordsWithTheReadersTexts) {
  struct Case {
    const char* json;
    const char* error;  // empty: read
  };
  const Case cases[] = {
      {R"({"cues": [{"start": 1, "end": 2.5, "text": "a"}], "srtPath": "/s.srt", "strict": true})", ""},
      {R"({"cues": [], "srtPath": "/s.srt", "strict": false, "chunk": null, "title": null, "other": 1})", ""},
      {R"({"cues": [[1, 2, "a"]], "srtPath": "/s.srt", "strict": false, "title": [0, 1, "t"]})", ""},
      {R"([[], "/s.srt", 3, null, true])", ""},
      // Object members are read in key order; missing ones are named after.
      {R"({"srtPath": 5, "cues": "x"})", R"(invalid type: string "x", expected a sequence)"},
      {R"({"srtPath": 5, "strict": true})", "invalid type: integer `5`, expected a string"},
      {R"({"srtPath": "/s.srt", "strict": true})", "missing field `cues`"},
      {R"({"cues": [], "srtPath": "/s.srt"})", "missing field `strict`"},
      {R"({"cues": [{"start": 1, "text": "a"}], "srtPath": "", "strict": true})", "missing field `end`"},
      {R"({"cues": [5], "srtPath": "", "strict": true})", "invalid type: integer `5`, expected struct Cue"},
      {R"({"cues": [], "srtPath": "", "strict": true, "chunk": -1})", "invalid value: integer `-1`, expected u32"},
      {R"([[], "/s.srt"])", "invalid length 2, expected struct TidyRequest with 5 elements"},
      {R"([[], "/s.srt", null, null, true, 1])", "invalid length 6, expected fewer elements in array"},
      {R"("tidy")", R"(invalid type: string "tidy", expected struct TidyRequest)"},
      {"null", "invalid type: null, expected struct TidyRequest"},
  };
  for (const auto& c : cases) {
    const auto read = read_record<Tidy>(json::parse(c.json));
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(read.has_value()) << c.json << " → " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error(), c.error) << c.json;
    }
  }
}

TEST(Records, ValuesLandInTheirMembers) {
  const auto read = read_record<Tidy>(json::parse(
      R"({"cues": [{"start": 1, "end": 2.5, "text": "甲"}, [3, 4, "乙"]], "srtPath": "/s.srt", "chunk": 7,
          "title": {"start": 0, "end": 0, "text": "t"}, "strict": true})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->cues.size(), 2u);
  EXPECT_EQ(read->cues[0].end, 2.5);
  EXPECT_EQ(read->cues[1].text, "乙");
  EXPECT_EQ(read->srt_path, "/s.srt");
  EXPECT_EQ(read->chunk, 7u);
  ASSERT_TRUE(read->title.has_value());
  EXPECT_EQ(read->title->text, "t");
  EXPECT_TRUE(read->strict);
}

}  // namespace
}  // namespace korvinta::commands

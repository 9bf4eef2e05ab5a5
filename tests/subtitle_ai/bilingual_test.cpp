// The bilingual file's cues: which original text goes under which Chinese
// cue, how the two lines are written, and where the file goes.
#include "subtitle_ai/bilingual.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitle_ai/merge.hpp"

namespace korvinta::subtitle_ai {
namespace {

TEST(OriginalTexts, EachSourceCueGoesUnderTheChineseCueOfItsMidpoint) {
  struct Case {
    const char* name;
    std::vector<TimedCue> chinese;
    std::vector<TidyCue> sources;
    std::vector<std::string> originals;
  } cases[] = {
      {"fragments the model merged into one cue",
       {{"大家早上好，欢迎收看。", 1000, 4000}},
       {{"Good morning,", 1.0, 2.0}, {"everyone.", 2.0, 2.5}, {"Welcome to the show.", 2.5, 4.0}},
       {"Good morning, everyone. Welcome to the show."}},
      {"one cue the model split in two: under the piece that holds its midpoint",
       {{"大家早上好，", 1000, 2500}, {"欢迎收看。", 2500, 5000}},
       {{"Good morning everyone and welcome to the show.", 1.0, 5.0}},
       {"", "Good morning everyone and welcome to the show."}},
      {"a midpoint on a boundary belongs to the cue that starts there",
       {{"第一句。", 0, 2000}, {"第二句。", 2000, 4000}},
       {{"one", 1.0, 3.0}},
       {"", "one"}},
      // Cues end where they end: a midpoint at one's end is outside it, and
      // the later cue, which the source overlaps more, takes it.
      {"a midpoint at a cue's end is not in that cue",
       {{"第一句。", 1500, 2000}, {"第二句。", 2200, 5000}},
       {{"edge", 1.0, 3.0}},
       {"", "edge"}},
      {"a midpoint at the last cue's end is in no cue: the cue it overlaps takes it",
       {{"第一句。", 0, 2000}},
       {{"late", 1.5, 2.5}},
       {"late"}},
      {"a midpoint in a gap: the cue it overlaps most, the earlier of equals",
       {{"第一句。", 0, 1000}, {"第二句。", 3000, 5000}},
       {{"even", 0.5, 3.5}, {"later", 1.2, 3.6}},
       {"even", "later"}},
      {"a marker the translation dropped, in no cue and overlapping none, is left out",
       {{"第一句。", 0, 1000}, {"第二句。", 4000, 5000}},
       {{"[Music]", 2.0, 3.0}, {"Hello.", 4.0, 5.0}},
       {"", "Hello."}},
      {"texts without blanks between words are joined without one, line breaks too",
       {{"今天天气很好。", 0, 3000}, {"我们在测试工具。", 3000, 6000}},
       {{"今日は", 0.0, 1.0}, {"いい天気です。", 1.0, 3.0}, {"we are testing\nthe tool", 3.0, 6.0}},
       {"今日はいい天気です。", "we are testing the tool"}},
      {"cues that start together: the first that still runs at the midpoint",
       {{"甲", 1000, 3000}, {"乙", 1000, 2000}, {"丙", 3000, 4000}},
       {{"a", 1.0, 2.0}, {"b", 2.0, 3.0}, {"c", 3.0, 4.0}},
       {"a b", "", "c"}},
      {"no Chinese cue", {}, {{"lost", 0.0, 1.0}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(original_texts(c.chinese, c.sources), c.originals) << c.name;
}

TEST(BilingualCues, TheChineseLineThenTheOriginalOnceEach) {
  const std::vector<TidyCue> sources = {{"Good morning.", 1.0, 2.0}, {"OpenAI", 2.0, 3.0}, {"[Music]", 5.0, 6.0}};
  const std::vector<TimedCue> chinese = {{"大家早上好。", 1000, 2000}, {"OpenAI", 2000, 3000}, {"音乐", 3000, 4000}};
  EXPECT_EQ(bilingual_cues(chinese, sources, false),
            (std::vector<TimedCue>{{"大家早上好。\nGood morning.", 1000, 2000},
                                   {"OpenAI", 2000, 3000},  // the same text is written once
                                   {"音乐", 3000, 4000}}));

  // A chunk kept as it came is its own original: once, on one line as the
  // Chinese file writes it.
  const std::vector<TidyCue> untranslated = {{"we are testing\nthe tool", 0.2, 1.8}, {"today", 1.8, 3.0}};
  EXPECT_EQ(bilingual_cues(chunk_as_it_came(untranslated), untranslated, true),
            (std::vector<TimedCue>{{"we are testing the tool", 200, 1800}, {"today", 1800, 3000}}));
}

TEST(BilingualCues, AreWrittenWithTheirTwoLines) {
  const std::vector<TimedCue> cues = {{"大家早上好。\nGood morning.", 1000, 2000}, {"OpenAI", 2000, 3000}};
  std::string out;
  append_srt(out, cues, 1, CueLines::kAsGiven);
  EXPECT_EQ(out,
            "1\n00:00:01,000 --> 00:00:02,000\n大家早上好。\nGood morning.\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nOpenAI\n\n");
  EXPECT_EQ(render_srt(cues),
            "1\n00:00:01,000 --> 00:00:02,000\n大家早上好。 Good morning.\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\nOpenAI\n\n");
}

TEST(BilingualOutputPath, IsTheStemWithoutItsLanguageTag) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v/movie.zh.srt", "/v/movie.bilingual.srt"},
      {"/v/movie.srt", "/v/movie.bilingual.srt"},
      {"/v/Movie.ZH.SRT", "/v/Movie.bilingual.srt"},
      {"/v/movie.zh-2.srt", "/v/movie.zh-2.bilingual.srt"},
      {"/v.d/movie.en.zh.srt", "/v.d/movie.en.bilingual.srt"},
      {"/v/.zh.srt", "/v/.zh.bilingual.srt"},
      {"rel.zh.srt", "rel.bilingual.srt"},
  };
  for (const auto& [output, bilingual] : cases) EXPECT_EQ(bilingual_output_path(output), bilingual) << output;
  const std::string longest = bilingual_output_path("/v/" + std::string(249, 'n') + ".zh.srt");
  EXPECT_EQ(longest, "/v/" + std::string(241, 'n') + ".bilingual.srt");
}

}  // namespace
}  // namespace korvinta::subtitle_ai

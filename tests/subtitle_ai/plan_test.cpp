/*
 * Tests the tidy plan's parts one at a time: reading a tidy request from a JSON object or a
 * positional array, writing a result with a fixed key order, and the cue steps. Those steps are
 * cleaning, ordering with overlap trimming, keeping readable cues, deciding whether the text is
 * mostly foreign, cutting into chunks by weight, and the progress line for each chunk. Random
 * lists come from fixed seeds, so a failing list repeats on every run. The long-list ordering test
 * checks order_cues against a plain stable sort followed by the same trim.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "subtitle_ai/tidy_plan.hpp"

namespace korvinta::subtitle_ai {
namespace {

// Gives a text of count ASCII letters, so in the chunk tests a cue built from it weighs exactly
// count.
std::string letters(std::size_t count) { return std::string(count, 'a'); }

// The object form reads fields by name and ignores unknown ones such as extra; the array form must
// give the same cues by position.
TEST(TidyPlanTest, ReadsTheRequestAsObjectOrArray) {
  using nlohmann::json;
  auto object = read_tidy_request(
      json::parse(R"({"outputPath":"/t/a.srt","cues":[{"text":"x","start":1,"end":2.5}],"extra":1})"));
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->output_path, "/t/a.srt");
  EXPECT_EQ(object->cues, (std::vector<TidyCue>{{"x", 1.0, 2.5}}));

  // The positional form is path, then cues as [text, start, end] triples; the integer 1 reads as
  // start 1.0.
  auto array = read_tidy_request(json::parse(R"(["/t/a.srt", [["x", 1, 2.5]]])"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->cues, object->cues);
  // An empty cue list is no error at reading time.
  EXPECT_TRUE(read_tidy_request(json::parse(R"({"outputPath":"/t/a.srt","cues":[]})")).has_value());
  // When not asked for, the bilingual file is off and has no path.
  EXPECT_FALSE(object->bilingual);
  EXPECT_EQ(object->bilingual_path, std::nullopt);

  // The bilingual file, asked for with or without its name.
  auto bilingual = read_tidy_request(json::parse(R"(["/t/a.srt", [], true, "/t/a-2.bilingual.srt"])"));
  ASSERT_TRUE(bilingual.has_value()) << bilingual.error();
  EXPECT_TRUE(bilingual->bilingual);
  EXPECT_EQ(bilingual->bilingual_path, "/t/a-2.bilingual.srt");
  // The flag alone turns the bilingual file on and leaves its path unset.
  auto unnamed = read_tidy_request(json::parse(R"({"outputPath":"/t/a.srt","cues":[],"bilingual":true})"));
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error();
  EXPECT_TRUE(unnamed->bilingual);
  EXPECT_EQ(unnamed->bilingual_path, std::nullopt);

  // The error texts are compared exactly, so their wording is part of what this function promises.
  // An array of one element is rejected, an array of two is read above, and five elements are too
  // many.
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"cues":[]})", "missing field `outputPath`"},
      {R"({"outputPath":"a.srt"})", "missing field `cues`"},
      {R"({"outputPath":5,"cues":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"outputPath":"a.srt","cues":{}})", "invalid type: map, expected a sequence"},
      {R"({"outputPath":"a.srt","cues":[{"text":"x","start":"1.5","end":2}]})",
       "invalid type: string \"1.5\", expected f64"},
      {R"({"outputPath":"a.srt","cues":[{"text":"x","start":1}]})", "missing field `end`"},
      {R"({"outputPath":"a.srt","cues":[["x",1]]})", "invalid length 2, expected struct TidyCue with 3 elements"},
      {R"({"outputPath":"a.srt","cues":[["x",1,2,3]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"outputPath":"a.srt","cues":[5]})", "invalid type: integer `5`, expected struct TidyCue"},
      {R"(["a.srt"])", "invalid length 1, expected struct TidyRequest with 4 elements"},
      {R"(["a.srt",[],1])", "invalid type: integer `1`, expected a boolean"},
      {R"({"outputPath":"a.srt","cues":[],"bilingualPath":5})", "invalid type: integer `5`, expected a string"},
      {R"(["a.srt",[],true,"b.srt",1])", "invalid length 5, expected fewer elements in array"},
  };
  // ASSERT stops at the first request that wrongly succeeds, before error() would be read from a
  // value.
  for (const auto& c : cases) {
    auto read = read_tidy_request(json::parse(c.request));
    ASSERT_FALSE(read.has_value()) << c.request;
    EXPECT_EQ(read.error(), c.error) << c.request;
  }
}

// The seven fields are written in this order. Without placed files, no fileId or bilingual keys
// appear.
TEST(TidyPlanTest, ResultKeepsItsKeyOrder) {
  EXPECT_EQ(to_json(TidyResult{"/t/a.srt", 3, true, false, 0, 1, 2}).dump(),
            R"({"path":"/t/a.srt","cueCount":3,"fallback":true,"translated":false,"untranslated":0,)"
            R"("splitLocally":1,"chunkCount":2})");
  EXPECT_EQ(to_json(TidyResult{"/t/b.srt", 5, false, true, 2, 0, 3}).dump(),
            R"({"path":"/t/b.srt","cueCount":5,"fallback":false,"translated":true,"untranslated":2,)"
            R"("splitLocally":0,"chunkCount":3})");

  // The bilingual file after the Chinese one, with the same keys named for it.
  TidyResult both{"/t/a.zh.srt", 1, false, true, 0, 0, 1};
  // With placed files, fileId and the bilingual keys follow chunkCount. Both ids come from a
  // default FileIdentity, so they print the same text.
  both.placed = files::PlacedFile{"/t/a.zh.srt", {}, std::nullopt};
  // The bilingual file's third field is written as bilingualTakenPath; the Chinese file's nullopt
  // adds no such key.
  both.bilingual = files::PlacedFile{"/t/a-2.bilingual.srt", {}, "/t/a.bilingual.srt"};
  const std::string id = files::identity_text(files::FileIdentity{});
  EXPECT_EQ(to_json(both).dump(),
            R"({"path":"/t/a.zh.srt","cueCount":1,"fallback":false,"translated":true,"untranslated":0,)"
            R"("splitLocally":0,"chunkCount":1,"fileId":")" +
                id + R"(","bilingualPath":"/t/a-2.bilingual.srt","bilingualFileId":")" + id +
                R"(","bilingualTakenPath":"/t/a.bilingual.srt"})");
  // Kept elsewhere when its folder refused it: said as the Chinese file's would be.
  both.bilingual->unplaced = files::UnplacedOutput{"/t/a.bilingual.srt", "文件夹是只读的"};
  // The unplaced output is written under bilingualNotSaved as an object with path and reason.
  EXPECT_EQ(to_json(both)["bilingualNotSaved"],
            nlohmann::ordered_json({{"path", "/t/a.bilingual.srt"}, {"reason", "文件夹是只读的"}}));
  // Once the bilingual file is reset, only bilingualError is written and bilingualPath disappears.
  both.bilingual.reset();
  both.bilingual_error = "双语字幕没有保存：磁盘已满";
  EXPECT_EQ(to_json(both)["bilingualError"], "双语字幕没有保存：磁盘已满");
  EXPECT_FALSE(to_json(both).contains("bilingualPath"));
}

// Carriage returns are removed and texts trimmed, including ideographic spaces. A cue is dropped
// when its text ends up blank, when a time is NaN or infinite, or when its end is not after its
// start, as with (2,2) and (3,2).
TEST(TidyPlanTest, CleaningDropsBlankAndUntimedCues) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<TidyCue> cues = {
      {" a\r\nb \r", 1, 2},
      {"\r\n", 1, 2},
      {"x", nan, 2},
      {"x", 1, inf},
      {"x", 2, 2},
      {"x", 3, 2},
      {"\u3000好\u3000", 0, 1},
      // The carriage return goes before the trim: the bytes around it then
      // form an ideographic space.
      {"\xE3\r\x80\x80y", 5, 6},
  };
  EXPECT_EQ(clean_input_cues(cues), (std::vector<TidyCue>{{"a\nb", 1, 2}, {"好", 0, 1}, {"y", 5, 6}}));
}

// Cues are sorted by start with ties kept in input order. A cue's end is then cut back to the next
// cue's start only when that start lies strictly inside it: first (0,5) becomes (0,0.5). late ends
// at 12 where after begins, so it is untouched.
TEST(TidyPlanTest, OrderingIsStableAndTrimsOverlaps) {
  std::vector<TidyCue> cues = {
      {"late", 10, 12}, {"first", 0, 5}, {"same-a", 3, 4}, {"same-b", 3, 3.5}, {"inside", 0.5, 1}, {"after", 12, 13},
  };
  order_cues(cues);
  EXPECT_EQ(cues, (std::vector<TidyCue>{{"first", 0, 0.5},
                                        {"inside", 0.5, 1},
                                        {"same-a", 3, 4},  // an equal start cuts nothing
                                        {"same-b", 3, 3.5},
                                        {"late", 10, 12},
                                        {"after", 12, 13}}));
}

// The expected list is built by the rule written plainly, with only the next cue able to cut an
// end. Seed 3 fixes all 300 lists.
TEST(TidyPlanTest, OrderingIsAStableSortOfLongLists) {
  std::mt19937 random(3);
  const auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int list = 0; list < 300; ++list) {
    // Few distinct starts, so ties are common; every fourth list is in order.
    std::vector<TidyCue> cues(static_cast<std::size_t>(pick(200)));
    for (std::size_t i = 0; i < cues.size(); ++i) {
      // In-order lists give each start to three cues in a row (i / 3). The others draw from 20
      // half-second starts.
      const double start = list % 4 == 0 ? static_cast<double>(i / 3) : pick(20) * 0.5;
      // Ends fall 0.5 to 3 s after the start, so overlaps are frequent. The text is the index,
      // which keeps tied cues distinguishable.
      cues[i] = {std::to_string(i), start, start + (1 + pick(6)) * 0.5};
    }
    std::vector<TidyCue> expected = cues;
    std::ranges::stable_sort(expected, {}, &TidyCue::start);
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
      const double next = expected[i + 1].start;
      if (next > expected[i].start && next < expected[i].end) expected[i].end = next;
    }
    order_cues(cues);
    ASSERT_EQ(cues, expected) << "list " << list;
  }
}

// Cues with no letter or digit of any script are dropped: notes, ellipses and bare punctuation go,
// while digits, bracketed words and Cyrillic or Greek stay.
TEST(TidyPlanTest, OnlyReadableCuesAreKept) {
  std::vector<TidyCue> cues = {{"♪", 0, 1},      {"……", 1, 2},  {"42", 2, 3},   {"你好", 3, 4},
                               {"[音乐]", 4, 5}, {"Да.", 5, 6}, {"— ¿?", 6, 7}, {"Ναι", 7, 8}};
  keep_readable_cues(cues);
  EXPECT_EQ(cues, (std::vector<TidyCue>{{"42", 2, 3}, {"你好", 3, 4}, {"[音乐]", 4, 5}, {"Да.", 5, 6}, {"Ναι", 7, 8}}));
}

// Letters are counted over all cues. The result is true only when non-Han letters, kana and Hangul
// included, outnumber Han ideographs. A tie and a digits-only text are both false.
TEST(TidyPlanTest, LanguageDecision) {
  struct Case {
    std::vector<std::string> texts;
    bool foreign;
  } cases[] = {
      {{"Hello there"}, true},  {{"こんにちは"}, true},
      {{"안녕하세요"}, true},   {{"我们用 API 调用 GPT 模型做翻译"}, false},  // 10 ideographs, 6 letters
      {{"Добрый вечер"}, true}, {{"Καλημέρα σας"}, true},
      {{"مرحبا"}, true},        {{"สวัสดี"}, true},
      {{"你好", "Да"}, false},   // a tie again
      {{"中文", "ab"}, false},   // a tie is not translated
      {{"12345", "中"}, false},  // digits count for neither side
      {{"12345"}, false},
  };
  for (const auto& c : cases) {
    std::vector<TidyCue> cues;
    for (const auto& t : c.texts) cues.push_back({t, 0, 1});
    EXPECT_EQ(is_mostly_foreign(cues), c.foreign) << c.texts.front();
  }
}

// A chunk takes cues while its weight stays at most 3500 visible characters. A cue that would pass
// that starts a new chunk, and a cue heavier than 3500 still gets one to itself: {5000, 1, 1}
// gives 1 and 2.
TEST(TidyPlanTest, ChunksCloseAtTheirWeight) {
  auto sizes = [](std::vector<std::size_t> weights) {
    std::vector<TidyCue> cues;
    for (std::size_t w : weights) cues.push_back({letters(w), 0, 1});
    std::vector<std::size_t> out;
    for (const auto& chunk : chunk_cues(cues)) out.push_back(chunk.size());
    return out;
  };
  EXPECT_EQ(sizes({3500}), (std::vector<std::size_t>{1}));
  EXPECT_EQ(sizes({1750, 1750}), (std::vector<std::size_t>{2}));
  EXPECT_EQ(sizes({1750, 1751}), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(sizes({5000, 1, 1}), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(sizes({1, 5000}), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(sizes({1000, 1000, 1000, 500, 1}), (std::vector<std::size_t>{4, 1}));
  // Blanks weigh nothing.
  std::vector<TidyCue> spaced = {{letters(3000) + std::string(900, ' '), 0, 1}, {letters(500), 1, 2}};
  EXPECT_EQ(chunk_cues(spaced).size(), 1u);
  // The chunks cover the list in order, each cue once.
  std::vector<TidyCue> many;
  // Weights run from 100 to 499, which moves the chunk borders about; joining the chunks must give
  // back the list unchanged.
  for (int i = 0; i < 50; ++i) many.push_back({letters(100 + 37 * i % 400), i * 1.0, i + 1.0});
  std::vector<TidyCue> joined;
  for (const auto& chunk : chunk_cues(many)) joined.insert(joined.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(joined, many);
}

// The first argument is a zero-based chunk index, shown one-based: index 1 of 3 prints as 2/3. A
// single chunk has its own whole-file wording.
TEST(TidyPlanTest, ProgressMessages) {
  EXPECT_EQ(chunk_progress_message(0, 1, true), "正在翻译并整理整份字幕");
  EXPECT_EQ(chunk_progress_message(0, 1, false), "正在整理整份字幕");
  EXPECT_EQ(chunk_progress_message(1, 3, true), "正在翻译并整理字幕 2/3");
  EXPECT_EQ(chunk_progress_message(2, 3, false), "正在根据全文整理字幕 3/3");
}

}  // namespace
}  // namespace korvinta::subtitle_ai

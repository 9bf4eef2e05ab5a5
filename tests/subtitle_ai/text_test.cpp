#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "subtitle_ai/cue_text.hpp"

namespace korvinta::subtitle_ai {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CueTextTest, CountsVisibleCharactersNotBytes) {
  EXPECT_EQ(count_visible_chars(""), 0u);
  EXPECT_EQ(count_visible_chars(" \t\n\u3000\u00a0\u2028"), 0u);
  EXPECT_EQ(count_visible_chars("各位 早上好"), 5u);
  EXPECT_EQ(count_visible_chars("a b\u200bc"), 4u);  // a zero-width space is no White_Space
}

// Every script is text; symbols, punctuation and blanks alone are not.
TEST(CueTextTest, ReadableTextIsALetterOrDigitOfAnyScript) {
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {"Hi", true},                 // Latin
      {"Привет, как дела?", true},  // Cyrillic
      {"Καλημέρα", true},           // Greek
      {"مرحبا بكم", true},          // Arabic
      {"שלום", true},               // Hebrew
      {"สวัสดีครับ", true},            // Thai
      {"नमस्ते", true},               // Devanagari
      {"中", true},                 // Han
      {"かな", true},               // Hiragana
      {"カタカナ", true},           // Katakana
      {"한", true},                 // Hangul
      {"გამარჯობა", true},          // Georgian
      {"ሰላም", true},                // Ethiopic
      {"42", true},                 // digits
      {"٣", true},                  // an Arabic-Indic digit
      {"Ⅻ", true},                  // a Roman numeral (a number, not a digit)
      {"♪", false},
      {"……", false},
      {"[♪ ♪]", false},
      {"— !? ¿¡ «»", false},
      {"🎵🎶", false},
      {"\u0301", false},  // a combining mark alone
      {" \u3000\t", false},
      {"\xff\xfe", false},  // bytes that are no text at all
  };
  for (const auto& c : cases) EXPECT_EQ(has_readable_text(c.text), c.readable) << c.text;
}

TEST(CueTextTest, LettersAreCountedByScriptAndWords) {
  struct Case {
    const char* text;
    ScriptCount count;
  } cases[] = {
      {"我们在 Google 工作了 10 年", {.han = 7, .other = 6, .other_words = 1}},
      {"OpenAI 发布了 GPT-4", {.han = 3, .other = 9, .other_words = 2}},
      {"東京に行きます", {.han = 3, .kana = 4}},
      {"コーヒー", {.kana = 4}},  // the prolonged sound mark is kana too
      {"안녕하세요", {.hangul = 5}},
      {"Добрый вечер", {.other = 11, .other_words = 2}},
      {"नमस्ते दोस्त", {.other = 7, .other_words = 2}},  // vowel signs keep a word whole
      {"don't", {.other = 4, .other_words = 2}},
      {"12 ♪ …", {}},
  };
  for (const auto& c : cases) {
    const ScriptCount count = count_scripts(c.text);
    EXPECT_EQ((std::array{count.han, count.kana, count.hangul, count.other, count.other_words}),
              (std::array{c.count.han, c.count.kana, c.count.hangul, c.count.other, c.count.other_words}))
        << c.text;
  }
}

TEST(CueTextTest, ReadingTimeFollowsIdeographsThenVisibleCharacters) {
  struct Case {
    std::string text;
    std::int64_t ms;
  } cases[] = {
      {"中", 1000},
      {repeat("中", 4), 1000},
      {repeat("中", 5), 1250},
      {repeat("中", 10), 2500},
      {repeat("中", 31), 7750},
      {repeat("中", 32), 8000},
      {repeat("中", 40), 8000},
      {"abcdefghijkl", 3000},
      {"Hello world!", 2750},  // the blank is not counted
      {"", 1000},
      {"   ", 1000},
      {repeat("か", 12), 3000},           // kana count as visible characters
      {repeat("か", 12) + "中中", 1000},  // the ideographs alone decide when there are any
      {repeat("x", 1'000'000), 8000},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_cue_duration_ms(c.text), c.ms) << c.text.substr(0, 40);
}

TEST(CueTextTest, HardCutsCountEveryCharacter) {
  EXPECT_EQ(chunk_chars_to_strings("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(chunk_chars_to_strings("ab cd", 2), (std::vector<std::string>{"ab", " c", "d"}));
  EXPECT_EQ(chunk_chars_to_strings("中文字幕", 3), (std::vector<std::string>{"中文字", "幕"}));
  EXPECT_TRUE(chunk_chars_to_strings("", 3).empty());
}

TEST(CueTextTest, PunctuationEndsPiecesAndStaysWithThem) {
  EXPECT_EQ(split_at_punctuation(" 你好。 再见！  ", U"。！"), (std::vector<std::string>{"你好。", "再见！"}));
  EXPECT_EQ(split_at_punctuation("a. . b", U"."), (std::vector<std::string>{"a.", ".", "b"}));
  EXPECT_EQ(split_at_punctuation("no marks", U"."), (std::vector<std::string>{"no marks"}));
  EXPECT_TRUE(split_at_punctuation("  ", U".").empty());
}

TEST(CueTextTest, ClausesArePackedGreedily) {
  const std::string clause = repeat("中", 11) + "，";  // 12 visible characters
  std::vector<std::string> out;
  pack_clauses_to_width(clause + clause + clause, 30, U"，,、：:", out);
  EXPECT_EQ(out, (std::vector<std::string>{clause + clause, clause}));

  // A Latin clause keeps the blank after its comma when packed.
  out.clear();
  pack_clauses_to_width(repeat("a", 50) + ", " + repeat("b", 20) + ", " + repeat("c", 20), 80, U",;:", out);
  EXPECT_EQ(out, (std::vector<std::string>{repeat("a", 50) + ", " + repeat("b", 20) + ",", repeat("c", 20)}));

  // A clause wider than the width on its own is cut hard.
  out.clear();
  pack_clauses_to_width(repeat("中", 40) + "，" + repeat("文", 5), 30, U"，", out);
  EXPECT_EQ(out, (std::vector<std::string>{repeat("中", 30), repeat("中", 10) + "，", repeat("文", 5)}));
}

TEST(CueTextTest, SplitsLongTextsIntoDisplayPieces) {
  // 70 Chinese characters with a sentence mark every 20.
  const std::string sentence = repeat("中", 19) + "。";
  const auto pieces = split_cue_text(sentence + sentence + sentence + repeat("中", 10));
  ASSERT_EQ(pieces.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pieces[i], sentence);
  EXPECT_EQ(pieces[3], repeat("中", 10));
  for (const auto& piece : pieces) EXPECT_LE(count_visible_chars(piece), 30u);

  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {repeat("中", 45), {repeat("中", 30), repeat("中", 15)}},
      {repeat("a", 100), {repeat("a", 80), repeat("a", 20)}},
      // A line break between words becomes one blank.
      {"Hello\r\nworld. Next one", {"Hello world.", "Next one"}},
      // More ASCII letters than CJK characters: Latin mode, width 80, "。" no mark.
      {"This is mostly English 中文。 text here", {"This is mostly English 中文。 text here"}},
      {"一二三 abc。四", {"一二三 abc。", "四"}},
      {"", {}},
      {"♪ ♪", {"♪ ♪"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_cue_text(c.text), c.pieces) << c.text.substr(0, 40);
}

// Texts joined from lines and clauses: writing that separates its words keeps
// them apart, Chinese and Japanese run on as they are written.
TEST(CueTextTest, JoinedTextsKeepTheirWordsApart) {
  struct Case {
    const char* script;
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"Chinese", "我们正在测试\n字幕工具。", {"我们正在测试字幕工具。"}},
      {"Chinese after a full-width comma", "你好，\r\n世界", {"你好，世界"}},
      {"Japanese", "これはテスト\nです。", {"これはテストです。"}},
      {"English",
       "we are testing the subtitle tool\nand this line is split\nacross two cues",
       {"we are testing the subtitle tool and this line is split across two cues"}},
      {"Russian", "мы проверяем\nсубтитры.", {"мы проверяем субтитры."}},
      {"Korean", "자막 도구를\n시험합니다.", {"자막 도구를 시험합니다."}},
      {"mixed: Latin word before Chinese", "我们用 Python\n写代码", {"我们用 Python写代码"}},
      // Mostly Latin letters: cut as Latin text, where "。" ends no sentence.
      {"mixed: Latin words after Chinese", "这是第一行。\nSecond line", {"这是第一行。Second line"}},
      {"blanks already there stay single", "end of line \n next", {"end of line  next"}},
      {"an empty line between", "one\n\ntwo", {"one two"}},
      // Long sentences packed from clauses: one blank after a Latin comma,
      // none after a Chinese one.
      {"English clauses",
       repeat("a", 50) + ",\n" + repeat("b", 20) + ", " + repeat("c", 20),
       {repeat("a", 50) + ", " + repeat("b", 20) + ",", repeat("c", 20)}},
      {"Korean clauses",
       repeat("가", 20) + ",\n" + repeat("나", 5) + ", " + repeat("다", 20),
       {repeat("가", 20) + ", " + repeat("나", 5) + ",", repeat("다", 20)}},
      {"Chinese clauses",
       repeat("中", 20) + "，\n" + repeat("文", 5) + "，" + repeat("字", 20),
       {repeat("中", 20) + "，" + repeat("文", 5) + "，", repeat("字", 20)}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_cue_text(c.text), c.pieces) << c.script;

  struct Join {
    std::string out;
    std::string piece;
    std::string joined;
  } joins[] = {
      {"", "word", "word"},           {"word", "", "word"},
      {"tool", "and", "tool and"},    {"tool", " and", "tool and"},
      {"中文", "字幕", "中文字幕"},   {"テスト", "です", "テストです"},
      {"자막", "도구", "자막 도구"},  {"Привет", "мир", "Привет мир"},
      {"一", "two", "一two"},         {"end.", "中", "end.中"},
      {"「引用」", "x", "「引用」x"},
  };
  for (auto j : joins) {
    append_joined(j.out, j.piece);
    EXPECT_EQ(j.out, j.joined) << j.piece;
  }
}

TEST(CueTextTest, SrtTimesAreClampedAndPadded) {
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00,000"},
      {3'725'042, "01:02:05,042"},
      {359'999'999, "99:59:59,999"},
      {360'000'000, "100:00:00,000"},
      {-5, "00:00:00,000"},
      {59'999, "00:00:59,999"},
      {INT64_MAX, "2562047788015:12:55,807"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_srt_time(c.ms), c.text) << c.ms;
}

// A time and the SRT of the cues as plainly as they can be written.
std::string srt_time_by_format(std::int64_t ms) {
  const std::int64_t t = std::max<std::int64_t>(ms, 0);
  return fmt::format("{:02}:{:02}:{:02},{:03}", t / 3'600'000, t / 60'000 % 60, t / 1000 % 60, t % 1000);
}

std::string srt_by_format(const std::vector<TimedCue>& cues) {
  std::string out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    std::string text = cues[i].text;
    std::ranges::replace(text, '\r', ' ');
    std::ranges::replace(text, '\n', ' ');
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, srt_time_by_format(cues[i].start_ms),
                       srt_time_by_format(cues[i].end_ms), text);
  }
  return out;
}

TEST(CueTextTest, SrtIsWhatAPlainFormatterWrites) {
  const std::vector<std::int64_t> times = {0,         -1,        999,           1000,        59'999,
                                           3'599'999, 3'600'000, 359'999'999,   360'000'000, 36'000'000'000,
                                           INT64_MAX, INT64_MIN, INT64_MAX - 1, 86'399'999};
  const std::vector<std::string> texts = {"",   "a",         "一\n二\r三", "\r\n", "中文字幕，很长的一句话。",
                                          "\n", "tab\tstays"};
  std::mt19937_64 random(11);
  const auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto any_time = [&] {
    return pick(2) == 0
               ? times[pick(times.size())]
               : std::uniform_int_distribution<std::int64_t>(-1000, std::numeric_limits<std::int64_t>::max())(random);
  };
  for (int list = 0; list < 500; ++list) {
    std::vector<TimedCue> cues(pick(12));
    for (TimedCue& cue : cues) cue = {texts[pick(texts.size())] + texts[pick(texts.size())], any_time(), any_time()};
    const std::string whole = srt_by_format(cues);
    ASSERT_EQ(render_srt(cues), whole) << "list " << list;
    // Written in stretches numbered on, into text that is already there.
    std::string pieces = "head";
    for (std::size_t at = 0; at < cues.size();) {
      const std::size_t n = std::min(cues.size() - at, 1 + pick(4));
      append_srt(pieces, std::span(cues).subspan(at, n), at + 1);
      at += n;
    }
    ASSERT_EQ(pieces, "head" + whole) << "list " << list;
    for (const TimedCue& cue : cues) ASSERT_EQ(format_srt_time(cue.end_ms), srt_time_by_format(cue.end_ms));
  }
}

TEST(CueTextTest, TheLongestEntriesFitTheRoomTheyAreWrittenInto) {
  // Twenty-digit numbers and the longest times, with no text to spare room.
  const std::vector<TimedCue> cues(3, TimedCue{"", INT64_MAX, INT64_MAX});
  const std::uint64_t first = 10'000'000'000'000'000'000ULL;
  std::string expected;
  for (std::uint64_t i = 0; i < cues.size(); ++i) {
    // An empty text line, then the blank line that ends the entry.
    expected +=
        fmt::format("{}\n{} --> {}\n\n\n", first + i, srt_time_by_format(INT64_MAX), srt_time_by_format(INT64_MAX));
  }
  std::string out;
  append_srt(out, cues, first);
  EXPECT_EQ(out, expected);
}

TEST(CueTextTest, RendersSrtWithOneEmptyLineBetweenCues) {
  EXPECT_EQ(render_srt({}), "");
  EXPECT_EQ(render_srt({{"一\n二\r三", 1000, 2500}}), "1\n00:00:01,000 --> 00:00:02,500\n一 二 三\n\n");
  EXPECT_EQ(render_srt({{"a", 0, 1}, {"b", 2, 3}}),
            "1\n00:00:00,000 --> 00:00:00,001\na\n\n2\n00:00:00,002 --> 00:00:00,003\nb\n\n");
}

}  // namespace
}  // namespace korvinta::subtitle_ai

// The check of a translating tidy's reply: Chinese, and no speech left
// without a subtitle, judged on what the file would hold.
#include "subtitle_ai/reply_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvinta::subtitle_ai {
namespace {

// Speech runs from 1.0 to 9.0 s. The applause cue is a marker, not speech, so a reply may leave it
// out while every other cue must be covered.
const std::vector<TidyCue> kShowChunk = {
    {"Good morning, everyone.", 1.0, 2.5},
    {"Welcome to the show.", 2.5, 4.0},
    {"Today we talk about Google and OpenAI.", 4.0, 7.0},
    {"[Applause]", 7.0, 8.0},
    {"Let's begin.", 8.0, 9.0},
};

// Puts the text first so the cases read in text order; ModelCue itself takes start and end first.
ModelCue timed(std::string text, double start, double end) { return ModelCue{start, end, std::move(text)}; }

// The language is judged across the whole reply, so one English line among four passes while two
// of four fails. The language fault is reported first: an echo that also drops speech gives
// kNotChinese, not kSpeechLeftOut.
TEST(ReplyCheckTest, ATranslationIsChineseAndLeavesNoSpeechOut) {
  const std::optional<std::string_view> fine;
  const auto not_chinese = std::optional(reply_faults::kNotChinese);
  const auto left_out = std::optional(reply_faults::kSpeechLeftOut);
  struct Case {
    const char* name;
    std::vector<ModelCue> reply;
    std::optional<std::string_view> fault;
  } cases[] = {
      {"cue for cue",
       {timed("各位早上好。", 1.0, 2.5), timed("欢迎收看本节目。", 2.5, 4.0),
        timed("今天我们聊聊谷歌和开放人工智能。", 4.0, 7.0), timed("我们开始吧。", 8.0, 9.0)},
       fine},
      {"merged sensibly, the applause left out",
       {timed("各位早上好，欢迎收看本节目。", 1.0, 4.0), timed("今天我们聊聊 Google 和 OpenAI。", 4.0, 7.0),
        timed("我们开始吧。", 8.0, 9.0)},
       fine},
      {"all in one cue", {timed("各位早上好，欢迎收看本节目，今天我们聊聊谷歌，我们开始吧。", 1.0, 9.0)}, fine},
      {"times a little off",
       {timed("各位早上好，欢迎收看本节目。", 1.2, 3.9), timed("今天我们聊聊谷歌。开始吧。", 4.1, 8.6)},
       fine},
      {"names and numbers stay as they are",
       {timed("我们在 Google 工作了 10 年。", 1.0, 2.5), timed("OpenAI 发布了 GPT-4。", 2.5, 4.0),
        timed("iPhone 15 Pro Max 发布了", 4.0, 7.0), timed("2024", 8.0, 9.0)},
       fine},
      {"a line left in English among many",
       {timed("各位早上好。", 1.0, 2.5), timed("欢迎收看本节目。", 2.5, 4.0),
        timed("今天我们聊聊谷歌和开放人工智能。", 4.0, 7.0), timed("Let's begin.", 8.0, 9.0)},
       fine},
      {"one cue of three", {timed("各位早上好。", 1.0, 2.5)}, left_out},
      {"the last cue dropped",
       {timed("各位早上好，欢迎收看本节目。", 1.0, 4.0), timed("今天我们聊聊谷歌。", 4.0, 7.0)},
       left_out},
      {"a cue between dropped",
       {timed("各位早上好。", 1.0, 2.5), timed("今天我们聊聊谷歌。", 4.0, 7.0), timed("我们开始吧。", 8.0, 9.0)},
       left_out},
      // A neighbour that only touches a cue does not cover it.
      {"touching is not covering",
       {timed("各位早上好，欢迎收看本节目。", 1.0, 4.0), timed("今天我们聊聊谷歌。", 4.0, 7.0),
        timed("我们开始吧。", 9.0, 10.0)},
       left_out},
      // Without times the texts are laid from the chunk's start by their
      // reading time: 1.5 s of a chunk of 8.
      {"untimed and short", {ModelCue{std::nullopt, std::nullopt, "各位早上好。"}}, left_out},
      {"echoed",
       {timed("Good morning, everyone.", 1.0, 2.5), timed("Welcome to the show.", 2.5, 4.0),
        timed("Today we talk about Google and OpenAI.", 4.0, 7.0), timed("Let's begin.", 8.0, 9.0)},
       not_chinese},
      {"echoed and merged",
       {timed("Good morning, everyone. Welcome to the show.", 1.0, 4.0),
        timed("Today we talk about Google and OpenAI. Let's begin.", 4.0, 9.0)},
       not_chinese},
      {"echoed, one cue of three", {timed("Good morning, everyone.", 1.0, 2.5)}, not_chinese},
      {"mixed, mostly echoed",
       {timed("各位早上好。", 1.0, 2.5), timed("Welcome to the show.", 2.5, 4.0),
        timed("Today we talk about Google and OpenAI.", 4.0, 7.0), timed("我们开始吧。", 8.0, 9.0)},
       not_chinese},
      {"a Chinese word in front of the source",
       {timed("（译）Good morning, everyone.", 1.0, 2.5), timed("（译）Welcome to the show.", 2.5, 4.0),
        timed("（译）Today we talk about Google and OpenAI.", 4.0, 7.0), timed("（译）Let's begin.", 8.0, 9.0)},
       not_chinese},
      {"answered in Japanese",
       {timed("皆さん、おはようございます。", 1.0, 2.5), timed("番組へようこそ。", 2.5, 4.0),
        timed("今日はグーグルについて話します。", 4.0, 7.0), timed("始めましょう。", 8.0, 9.0)},
       not_chinese},
  };
  // A nullopt fault means the reply passes.
  for (const auto& c : cases) EXPECT_EQ(translation_fault(c.reply, kShowChunk), c.fault) << c.name;
}

// Every true case has at least as many Han characters as foreign words: "iPhone 15 Pro Max 发布了"
// has three words (digits don't count) against three characters, while "Elon Musk 说" has two
// against one. Each kana or Hangul line fails here even with Han beside it, and a line with no Han
// fails.
TEST(ReplyCheckTest, AChineseLineHoldsChineseAndNoMoreForeignWords) {
  struct Case {
    const char* text;
    bool chinese;
  } cases[] = {
      {"各位早上好。", true},
      {"我们在 Google 工作了 10 年", true},
      {"iPhone 15 Pro Max 发布了", true},  // as many words as characters
      {"Elon Musk 说", false},
      {"（译）Good morning", false},
      {"東京に行きます", false},
      {"我喜欢《となりのトトロ》", false},
      {"안녕 你好", false},
      {"Good morning", false},
      {"2024", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_chinese_line(std::string_view(c.text)), c.chinese) << c.text;
}

// In these cases a line is a marker when it is only a bracketed or parenthesised note, in ASCII or
// full-width brackets, even if unclosed, or when it starts with ♪. Any text after a closing
// bracket makes it speech.
TEST(ReplyCheckTest, MarkersAreNoSpeech) {
  struct Case {
    const char* text;
    bool marker;
  } cases[] = {
      {"[Music]", true},       {"(laughs)", true},
      {"【音乐】", true},      {"（掌声）", true},
      {"♪ la la la ♪", true},  {"♪ Never gonna give you up", true},
      {"[Music", true},        {"(laughs) Yes, I know.", false},
      {"JOHN: Hello.", false}, {"Yes.", false},
      {"[Music] 2024", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_non_speech_marker(c.text), c.marker) << c.text;
}

// Reply cues are in milliseconds and need not be sorted. The result is the index of the first
// chunk cue that no reply cue overlaps by any length, or nullopt when all are covered.
TEST(ReplyCheckTest, CoverageCountsOverlapsInAnyOrder) {
  const std::vector<TidyCue> chunk = {{"one", 0.0, 1.0}, {"two", 1.0, 2.0}, {"three", 2.0, 3.0}};
  // One long cue that starts first covers a later cue after a short one.
  EXPECT_EQ(first_uncovered_cue(std::vector<TimedCue>{{"b", 500, 600}, {"a", 0, 2500}}, chunk), std::nullopt);
  // Cue two (1000 to 2000 ms) is only touched by a at 1000, so index 1 is returned. c from 2999
  // overlaps three by one millisecond, which is enough.
  EXPECT_EQ(first_uncovered_cue(std::vector<TimedCue>{{"a", 0, 1000}, {"c", 2999, 4000}}, chunk), 1u);
  // b ends at 2000 where three starts, so three is the first uncovered cue.
  EXPECT_EQ(first_uncovered_cue(std::vector<TimedCue>{{"a", 0, 1000}, {"b", 1000, 2000}}, chunk), 2u);
  // With no reply cues, the first chunk cue is already uncovered.
  EXPECT_EQ(first_uncovered_cue(std::vector<TimedCue>{}, chunk), 0u);
  // A cue with no length, once in milliseconds, holds no speech to cover.
  EXPECT_EQ(first_uncovered_cue(std::vector<TimedCue>{{"a", 0, 3000}},
                                std::vector<TidyCue>{{"x", 0.5, 1.0}, {"y", 5.0001, 5.0004}}),
            std::nullopt);
}

}  // namespace
}  // namespace korvinta::subtitle_ai

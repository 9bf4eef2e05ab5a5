/*
 * Tests the prompt side of a tidy: the fixed system prompt, the JSON items built from cues, and
 * the user message. It also covers reading the model's reply into cues, quoting a reply that can't
 * be read, and the local fallback that cuts a chunk's own texts into cues. The items writer is
 * checked byte for byte against nlohmann's own dump over thousands of seeded random lists. Reply
 * reading is checked over bare and fenced wrappings, and against failures that each map to one
 * named parse error.
 */
#include "subtitle_ai/prompt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/crypto.hpp"
#include "support/deep_json.hpp"

namespace korvinta::subtitle_ai {
namespace {

// The length in bytes and the SHA-256 digest pin the prompt exactly, so any edit, even to
// whitespace, fails here. The start, end and section checks show roughly where the change is.
TEST(PromptTest, SystemPromptIsFixedByteForByte) {
  EXPECT_EQ(TIDY_SYSTEM_PROMPT.size(), 1303u);
  EXPECT_EQ(common::sha256_hex(TIDY_SYSTEM_PROMPT), "d215ba878e3d53fd19fc8f907667c349fcbf5035d9acf330a696abe0a051f4a6");
  EXPECT_TRUE(TIDY_SYSTEM_PROMPT.starts_with("你是字幕整理员。"));
  EXPECT_TRUE(
      TIDY_SYSTEM_PROMPT.ends_with("输出格式：\n{\"cues\":[{\"text\":\"各位早上好。\",\"start\":3.36,\"end\":5.28}]}"));
  EXPECT_NE(TIDY_SYSTEM_PROMPT.find("不要解释。\n\n整理规则：\n1. "), std::string_view::npos);
}

// Keys are written in alphabetical order (end, start, text) and times are rounded to hundredths:
// 3.356 gives 3.36, 1.994 gives 1.99, and 5 is written 5.0.
TEST(PromptTest, ItemsCarryTimesInHundredthsAndTextsAsJson) {
  struct Case {
    std::vector<TidyCue> cues;
    const char* items;
  } cases[] = {
      {{}, "[]"},
      {{{"各位早上好。", 3.356, 5.0}}, R"([{"end":5.0,"start":3.36,"text":"各位早上好。"}])"},
      {{{"a\nb \"q\"", 0.125, 1.994}, {"x", 10.006, 12.5}},
       R"([{"end":1.99,"start":0.13,"text":"a\nb \"q\""},{"end":12.5,"start":10.01,"text":"x"}])"},
      // A text that is not UTF-8 cannot be written: no items at all.
      {{{"ok", 0, 1}, {"\xC3", 1, 2}}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(cues_to_prompt_items(c.cues), c.items);
  // The fixed instruction comes first, then a line break, then the items text unchanged.
  EXPECT_EQ(tidy_user_message("[]"), "请处理下面这些原始字幕。以每条的 start 为准，由你给出译文的 start 和 end。\n[]");
}

// The items as a tree of the JSON library dumps them: what the prompt's
// writer must give byte for byte.
std::string items_by_tree(const std::vector<TidyCue>& cues) {
  // nlohmann::json keeps object keys sorted, so its dump lists end, start, text, the order the
  // writer must match.
  nlohmann::json items = nlohmann::json::array();
  for (const TidyCue& cue : cues) {
    // The rounding is round(x * 100) / 100 in doubles, the same arithmetic the writer is held to.
    items.push_back(nlohmann::json{{"end", std::round(cue.end * 100.0) / 100.0},
                                   {"start", std::round(cue.start * 100.0) / 100.0},
                                   {"text", cue.text}});
  }
  // dump throws on text that is not valid UTF-8, and the whole list then becomes [], which matches
  // the writer's all-or-nothing rule.
  try {
    return items.dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

// NaN and the infinities are among the times; nlohmann dumps them as null, so the writer must too.
// Seed 7 fixes all 3000 lists.
TEST(PromptTest, ItemsAreWhatTheJsonLibraryWrites) {
  // Texts built from pieces that each escape or fail in their own way, with
  // times from the hundredth's rounding borders to beyond what a double holds.
  const std::vector<std::string> pieces = {"plain ascii", "中文字幕", "\"quoted\"", "back\\slash", std::string(1, '\0'),
                                           "\x01\x1f", "\b\f\n\r\t", "\x7f", "\u2028\u2029", "\U0001F600", "\uFFFE",
                                           "/", " ",
                                           // Not UTF-8: overlong, surrogate, beyond U+10FFFF, lone continuation,
                                           // cut short, an impossible byte.
                                           "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE4\xB8", "\xFF"};
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> times = {0,          0.005, 0.015, -0.004,       -0.005,    1.0 / 3.0, 2.675,
                                     1e-7,       1e15,  1e16,  1e21,         1.5e300,   1e307,     -1e307,
                                     123456.785, inf,   -inf,  std::nan(""), 0.1 + 0.2, 59.999,    3599.995};
  std::mt19937 random(7);
  const auto pick = [&random](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int list = 0; list < 3000; ++list) {
    std::vector<TidyCue> cues(pick(4));
    for (TidyCue& cue : cues) {
      // Invalid pieces rarely, so most lists can be written.
      for (std::size_t k = pick(4); k > 0; --k) cue.text += pieces[pick(pick(8) == 0 ? pieces.size() : 13)];
      // A third of the times come from the edge list; the rest are uniform between -10 and a
      // million.
      cue.start = pick(3) == 0 ? times[pick(times.size())] : std::uniform_real_distribution<double>(-10, 1e6)(random);
      cue.end = pick(3) == 0 ? times[pick(times.size())] : std::uniform_real_distribution<double>(-10, 1e6)(random);
    }
    ASSERT_EQ(cues_to_prompt_items(cues), items_by_tree(cues)) << "list " << list;
  }
}

TEST(PromptTest, ReadsTheModelsCuesInEveryWrapping) {
  // ModelCue holds start and end before text, the reverse of TidyCue's order.
  const std::vector<ModelCue> expected = {{3.36, 5.28, "各位早上好。"}};
  const std::string bare = R"({"cues":[{"text":"各位早上好。","start":3.36,"end":5.28}]})";
  // Each wrapping must read as the bare JSON: padding blanks, a ``` fence, and a word directly
  // after the backticks, even jsonjson, are removed.
  for (const std::string& reply :
       {bare, "  " + bare + "\n", "```json\n" + bare + "\n```", "```jsonjson " + bare + "```", "```\n" + bare + "\n```",
        "``` json\n" + bare + "```"}) {
    auto cues = parse_model_cues(reply);
    if (reply.starts_with("``` json")) {
      // Only the word right after the fence is removed, not one after a blank.
      EXPECT_FALSE(cues.has_value()) << reply;
      continue;
    }
    ASSERT_TRUE(cues.has_value()) << reply << ": " << cues.error();
    EXPECT_EQ(*cues, expected) << reply;
  }
}

// A time comes from a JSON number or from a string that is a whole decimal number with no blanks;
// a plus sign and an exponent are fine. Blanks, booleans, null, words, inf, 1e400 and a missing
// field give no time, but the cue is still kept.
TEST(PromptTest, ReadsTimesFromNumbersAndWholeDecimalStrings) {
  auto cues = parse_model_cues(R"({"cues":[
      {"text":"a","start":"3.5","end":4},
      {"text":"b","start":" 3.5","end":"4.0 "},
      {"text":"c","start":"+1.25","end":"1e1"},
      {"text":"d","start":true,"end":null},
      {"text":"e","start":"abc","end":"inf"},
      {"text":"f","start":"1e400"}
  ]})");
  ASSERT_TRUE(cues.has_value());
  ASSERT_EQ(cues->size(), 6u);
  EXPECT_EQ((*cues)[0], (ModelCue{3.5, 4.0, "a"}));
  EXPECT_EQ((*cues)[1], (ModelCue{std::nullopt, std::nullopt, "b"}));
  EXPECT_EQ((*cues)[2], (ModelCue{1.25, 10.0, "c"}));
  EXPECT_EQ((*cues)[3], (ModelCue{std::nullopt, std::nullopt, "d"}));
  EXPECT_EQ((*cues)[4], (ModelCue{std::nullopt, std::nullopt, "e"}));
  EXPECT_EQ((*cues)[5], (ModelCue{std::nullopt, std::nullopt, "f"}));
}

TEST(PromptTest, SkipsUnusableElementsAndNamesUnreadableReplies) {
  // Elements that are not objects, have no text string, or have blank text are skipped. Each
  // line-break character becomes a blank before trimming, so "一\r\n二 " gives two blanks between
  // the characters.
  auto cues = parse_model_cues(R"({"cues":[{"text":5},{"text":"  "},"loose",{"start":1},{"text":"一\r\n二 "}]})");
  ASSERT_TRUE(cues.has_value());
  EXPECT_EQ(*cues, (std::vector<ModelCue>{{std::nullopt, std::nullopt, "一  二"}}));

  // Three errors cover all failures: no JSON (including trailing text, nesting too deep or an
  // unclosed array), JSON with no cues array, and a cues array that yields no usable cue.
  struct Case {
    std::string reply;
    std::string_view error;
  } cases[] = {
      {"", parse_errors::kNotJson},
      // Cues nested too deep to read, or a reply of nothing but "[".
      {R"({"cues":[{"text":"a","x":)" + korvinta::testing::deep_json(300, 0) + "}]}", parse_errors::kNotJson},
      {std::string(16 << 20, '['), parse_errors::kNotJson},
      {"Sure! Here are the cues:", parse_errors::kNotJson},
      {R"({"cues":[]} trailing)", parse_errors::kNotJson},
      {R"([{"text":"a"}])", parse_errors::kNoCueList},
      {R"({"items":[]})", parse_errors::kNoCueList},
      {R"({"cues":{"text":"a"}})", parse_errors::kNoCueList},
      {R"({"cues":[]})", parse_errors::kNoCue},
      {R"({"cues":[{"text":""}]})", parse_errors::kNoCue},
  };
  // Messages quote only the first 80 bytes, since one reply is 16 MiB long.
  for (const auto& c : cases) {
    auto parsed = parse_model_cues(c.reply);
    ASSERT_FALSE(parsed.has_value()) << c.reply.substr(0, 80);
    EXPECT_EQ(parsed.error(), c.error) << c.reply.substr(0, 80);
  }
}

// The reply is trimmed and each line-break character becomes a blank. At most 60 characters are
// kept, and … is added only when something was cut.
TEST(PromptTest, AnUnreadableReplyIsQuotedByItsStart) {
  EXPECT_EQ(reply_excerpt("  抱歉，我无法处理这个请求。\n"), "抱歉，我无法处理这个请求。");
  EXPECT_EQ(reply_excerpt("line one\r\nline two"), "line one  line two");
  EXPECT_EQ(reply_excerpt(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(reply_excerpt(std::string(61, 'x')), std::string(60, 'x') + "…");
  // Characters, not bytes: a cut never splits one.
  std::string chinese;
  for (int i = 0; i < 70; ++i) chinese += "字";
  // Each 字 is three UTF-8 bytes, so 60 characters are 180 bytes.
  EXPECT_EQ(reply_excerpt(chinese), chinese.substr(0, 60 * 3) + "…");
  EXPECT_EQ(reply_excerpt(""), "");
}

// The chunk's texts are joined and cut at sentence ends into untimed cues: "Second" and "part"
// meet as one cue, and the blank third cue adds nothing.
TEST(PromptTest, LocalFallbackCutsTheChunksOwnTexts) {
  const std::vector<TidyCue> chunk = {{"First sentence. Second", 0, 1}, {"part", 1, 2}, {" ", 2, 3}};
  EXPECT_EQ(local_fallback_cues(chunk), (std::vector<ModelCue>{{std::nullopt, std::nullopt, "First sentence."},
                                                               {std::nullopt, std::nullopt, "Second part"}}));
  // A chunk of blanks alone yields no cues at all.
  EXPECT_TRUE(local_fallback_cues(std::vector<TidyCue>{{"  ", 0, 1}}).empty());
}

}  // namespace
}  // namespace korvinta::subtitle_ai

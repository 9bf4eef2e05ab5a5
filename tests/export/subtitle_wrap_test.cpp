#include "export/subtitle_wrap.hpp"

#include <gtest/gtest.h>

namespace korvinta::exporter {
namespace {

struct WrapCase {
  std::string_view text;
  std::string_view marked;
};

// "|" marks where the renderer may wrap.
TEST(WrapPoints, BreakWhereChineseMayWrapAndNowhereElse) {
  const WrapCase cases[] = {
      {"", ""},
      {"中文字幕", "中|文|字|幕"},
      // Never before closing or after opening punctuation.
      {"你好，世界。", "你|好，|世|界。"},
      {"他说：「你好」！", "他|说：|「你|好」！"},
      {"《三体》（第二部）、“黑暗森林”？", "《三|体》|（第|二|部）、|“黑|暗|森|林”？"},
      {"等等……好吧——走", "等|等……|好|吧|——|走"},
      // Chinese beside Latin and digits; no break inside a word or a number.
      {"我用Python写代码", "我|用|Python|写|代|码"},
      {"e-mail地址和3.14%", "e-mail|地|址|和|3.14%"},
      {"第2集", "第|2|集"},
      // The renderer breaks at ASCII spaces itself.
      {"Hello world 你好 ok", "Hello world 你|好 ok"},
      {"full width　space", "full width　|space"},
      // Emoji sequences stay whole.
      {"好😀啊", "好|😀|啊"},
      {"赞👍🏽了", "赞|👍🏽|了"},
      {"家👨‍👩‍👧", "家|👨‍👩‍👧"},
      {"한국어", "한|국|어"},
      {"かなカナ", "か|な|カ|ナ"},
      // Markup is never split and never counts as text.
      {"{\\an8}中文", "{\\an8}中|文"},
      {"<i>中文</i>字幕", "<i>中|文|</i>字|幕"},
      {"<font color=\"#ff0000\">红</font>色", "<font color=\"#ff0000\">红|</font>色"},
      {"上\\N下面", "上\\N下|面"},
      {"不\\h换行", "不\\h换|行"},
      // A "<" or "{" that opens no markup is text. A mark's "}" would close a
      // "{" and hide what lies between, so none follows such a "{" in its cue,
      // whatever the lines after it hold; the next cue is marked again.
      {"<3 爱你", "<3 爱|你"},
      {"{中文", "{中文"},
      {"中文{注", "中|文|{注"},
      {"{\\an8}中文{注}字幕{注", "{\\an8}中|文|{注}字|幕|{注"},
      {"1\n00:00:00,000 --> 00:00:01,000\n注意{\n中文\n\n2\n00:00:01,000 --> 00:00:02,000\n中文\n",
       "1\n00:00:00,000 --> 00:00:01,000\n注|意|{\n中文\n\n2\n00:00:01,000 --> 00:00:02,000\n中|文\n"},
      {"note {\n中文\r\n\r\n中文", "note {\n中文\r\n\r\n中|文"},
      // Lines of ASCII alone, such as an entry's number and timing, as they are.
      {"1\r\n00:00:01,000 --> 00:00:02,500\r\n中文\r\n\r\n2\n00:00:03,000 --> 00:00:04,000\nplain\n",
       "1\r\n00:00:01,000 --> 00:00:02,500\r\n中|文\r\n\r\n2\n00:00:03,000 --> 00:00:04,000\nplain\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_wrap_points(c.text, "|"), c.marked) << c.text;
}

TEST(WrapPoints, TheRenderersMarkIsAWholeBraceBlock) {
  EXPECT_EQ(with_wrap_points("中文", kZeroWidthWrapPoint), "中{ \\fscx0} { \\fscx}文");
}

}  // namespace
}  // namespace korvinta::exporter

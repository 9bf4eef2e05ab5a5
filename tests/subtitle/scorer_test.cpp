// The plausibility scorer by itself: how unlikely each kind of character and
// neighbour makes a reading, on texts a right and a wrong reading give.
#include "subtitle/encoding/scorer.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvinta::subtitle::charset {
namespace {

TEST(Oddness, WeighsWhatRightAndWrongReadingsGive) {
  using S = TextScript;
  struct Case {
    const char* what;
    std::string_view text;
    TextScript script;
    std::size_t odd;
  };
  const Case cases[] = {
      // Characters by themselves.
      {"a C1 control, as a replaced byte", " \u0085 ", S::single_byte, kReplacementWeight},
      {"a private-use character, as a replaced byte", " \uE000 ", S::single_byte, kReplacementWeight},
      {"Western text", "Café crème, s'il vous plaît.", S::single_byte, 0},
      {"the sign of no currency, Latin-9's euro read as Latin-1", "2212 ¤/m2", S::single_byte, 1},
      {"the euro sign", "2212 €/m2", S::single_byte, 0},
      // Neighbours.
      {"a lone CJK character after a Latin letter", "I don稚 know", S::japanese, 1},
      {"a lone CJK character before a Latin letter", "We 値ll", S::japanese, 1},
      {"a lone CJK character between Latin letters", "We値ll", S::japanese, 1},
      {"a lower-case letter above ASCII before an ASCII capital", "żListo?", S::single_byte, 1},
      {"two capitals before a lower-case letter", "ĄVamos!", S::single_byte, 1},
      {"Spanish marks", "¿Listo? ¡Vamos!", S::single_byte, 0},
      {"a space between two Han characters", "中文 字幕", S::chinese, 1},
      {"Chinese without spaces", "中文字幕", S::chinese, 0},
      {"Korean words with spaces", "네 가자", S::korean, 0},
      {"a symbol glued to Cyrillic letters", "€ди сюда.", S::single_byte, 1},
      {"Russian", "Иди сюда.", S::single_byte, 0},
      // Marks on the letters of their script.
      {"Hebrew points on Hebrew letters", "שָׁלוֹם", S::single_byte, 0},
      {"a Hebrew point on nothing", "ָשלום", S::single_byte, 1},
      {"Vietnamese tones on Latin letters", "Sao con vê\u0300 muô\u0323n thê\u0301?", S::single_byte, 0},
      // The letters of one language.
      {"Romanian with the comma below", "Mâine plecăm la țară și la mare.", S::single_byte, 0},
      {"Romanian with the cedilla of Latin-2", "Mâine plecăm la ţară şi la mare.", S::single_byte, 1},
      {"Macedonian Ќ beside Russian й", "Ќто там? Стой!", S::single_byte, 1},
      {"Russian alone", "Кто там? Стой!", S::single_byte, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(oddness(c.text, c.script), c.odd) << c.what;
}

// A reading that reaches the limit has lost: it is counted no further.
TEST(Oddness, StopsAtTheLimit) {
  const std::string_view text = "\u0085\u0085\u0085\u0085";
  EXPECT_EQ(oddness(text, TextScript::single_byte), 4 * kReplacementWeight);
  EXPECT_EQ(oddness(text, TextScript::single_byte, kReplacementWeight), kReplacementWeight);
}

}  // namespace
}  // namespace korvinta::subtitle::charset

#include "subtitle/encoding/scorer.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/text.hpp"
#include "subtitle/encoding/convert.hpp"

namespace korvinta::subtitle::charset {
namespace {

// The frequent characters of the CJK encodings, read from their tables: the
// first levels of GB2312, Big5 and JIS X 0208 (the characters of daily
// text), and the Hangul of KS X 1001.
struct FrequentCharacters {
  static constexpr UChar32 kHanFirst = 0x4E00;
  static constexpr UChar32 kHanLast = 0x9FFF;
  static constexpr UChar32 kHangulFirst = 0xAC00;
  static constexpr UChar32 kHangulLast = 0xD7A3;
  std::bitset<kHanLast - kHanFirst + 1> han;
  std::bitset<kHangulLast - kHangulFirst + 1> hangul;

  FrequentCharacters() {
    read(EncodingId::gb18030, 0xB0, 0xD7, {{0xA1, 0xFE}});
    read(EncodingId::big5, 0xA4, 0xC6, {{0x40, 0x7E}, {0xA1, 0xFE}});
    read(EncodingId::euc_jp, 0xB0, 0xCF, {{0xA1, 0xFE}});
    read(EncodingId::windows_949, 0xB0, 0xC8, {{0xA1, 0xFE}});
  }

 private:
  void read(EncodingId encoding, unsigned lead_first, unsigned lead_last,
            std::initializer_list<std::pair<unsigned, unsigned>> trails) {
    std::string pairs;
    for (unsigned lead = lead_first; lead <= lead_last; ++lead) {
      for (const auto& [first, last] : trails) {
        for (unsigned trail = first; trail <= last; ++trail) {
          pairs += static_cast<char>(lead);
          pairs += static_cast<char>(trail);
        }
      }
    }
    const auto text = decode_as(pairs, row_of(encoding));
    if (!text) return;
    size_t i = 0;
    while (i < text->text.size()) {
      const char32_t c = common::next_code_point(text->text, i);
      if (c >= kHanFirst && c <= kHanLast) han.set(c - kHanFirst);
      if (c >= kHangulFirst && c <= kHangulLast) hangul.set(c - kHangulFirst);
    }
  }
};

const FrequentCharacters& frequent_characters() {
  static const FrequentCharacters table;
  return table;
}

// The letters above ASCII of the languages single-byte encodings are used
// for, lower-case. A reading of text in one of them holds the letters of one
// language (names aside); a reading in a relative of its encoding swaps a
// few of them for letters no one language uses together: Spanish read as
// Latin-2 gives ń, ż and Ą beside á, é and í, Turkish read as windows-1252
// gives ð, ý and þ beside ç and ü.
struct LanguageLetters {
  static constexpr UChar32 kLast = 0x06FF;  // Latin, Greek, Cyrillic, Hebrew, Arabic
  // Bit k: a letter of language k.
  std::array<std::uint64_t, kLast + 1> languages{};

  static constexpr std::string_view kLanguages[] = {
      "àâæçéèêëîïôœùûüÿ",   // French
      "áéíóúñü",            // Spanish
      "áâãàçéêíóôõúü",      // Portuguese
      "àèéìíòóùúî",         // Italian
      "äöüß",               // German
      "áéíóúàèëïöü",        // Dutch
      "àçèéíïòóúü",         // Catalan
      "æøåé",               // Danish, Norwegian
      "åäöé",               // Swedish, Finnish
      "áðéíóúýþæö",         // Icelandic
      "ąćęłńóśźż",          // Polish
      "áčďéěíňóřšťúůýž",    // Czech
      "áäčďéíĺľňóôŕšťúýž",  // Slovak
      "áéíóöőúüű",          // Hungarian
      // Romanian: ș and ț with the comma below. The cedilla forms ş and ţ
      // stand in files of Latin-2 encodings, which have no other; the same
      // bytes are the comma forms in ISO-8859-16, the encoding of Romanian.
      "ăâîșț",
      "čćđšž",        // Croatian, Bosnian, Serbian, Slovenian
      "çğıöşüâîû",    // Turkish
      "äõöüšž",       // Estonian
      "āčēģīķļņšūž",  // Latvian
      "ąčęėįšųūž",    // Lithuanian
      "çë",           // Albanian
      // The Cyrillic alphabets, each its own: the layouts read one another's
      // letters as those of other alphabets.
      "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",  // Russian
      "абвгґдеєжзиіїйклмнопрстуфхцчшщьюя",  // Ukrainian
      "абвгдеёжзійклмнопрстуўфхцчшыьэюя",   // Belarusian
      "абвгдежзийклмнопрстуфхцчшщъьюя",     // Bulgarian
      "абвгдђежзијклљмнњопрстћуфхцчџш",     // Serbian
      "абвгдѓежзѕијклљмнњопрстќуфхцчџш",    // Macedonian
      "άέήίόύώΐΰς",                         // Greek (with the range below)
  };
  // And Hebrew and Arabic.
  static constexpr std::size_t kCount = std::size(kLanguages) + 2;

  LanguageLetters() {
    for (std::size_t k = 0; k < std::size(kLanguages); ++k) {
      std::size_t i = 0;
      while (i < kLanguages[k].size()) {
        const auto c = static_cast<UChar32>(common::next_code_point(kLanguages[k], i));
        if (c <= kLast) languages[static_cast<std::size_t>(c)] |= std::uint64_t{1} << k;
      }
    }
    // Whole alphabets: Greek, Hebrew, Arabic.
    const auto all = [&](UChar32 first, UChar32 last, std::size_t k) {
      for (UChar32 c = first; c <= last; ++c) languages[static_cast<std::size_t>(c)] |= std::uint64_t{1} << k;
    };
    all(0x03B1, 0x03CE, std::size(kLanguages) - 1);
    all(0x05D0, 0x05EA, std::size(kLanguages));
    all(0x0621, 0x064A, std::size(kLanguages) + 1);
  }
};

const LanguageLetters& language_letters() {
  static const LanguageLetters table;
  return table;
}

// Counts the letters above ASCII of a reading by the languages they belong
// to; those outside the language most of them belong to are unlikely.
class LanguageTally {
 public:
  void add(UChar32 c) {
    const UChar32 lower = u_tolower(c);
    if (lower > LanguageLetters::kLast) return;
    const std::uint64_t mask = language_letters().languages[static_cast<std::size_t>(lower)];
    if (mask == 0) return;
    ++letters_;
    for (std::size_t k = 0; k < LanguageLetters::kCount; ++k) {
      if ((mask >> k) & 1U) ++of_language_[k];
    }
  }
  std::size_t outside_one_language() const { return letters_ - *std::ranges::max_element(of_language_); }

 private:
  std::size_t letters_ = 0;
  std::array<std::size_t, LanguageLetters::kCount> of_language_{};
};

bool is_cjk(TextScript script) {
  return script == TextScript::chinese || script == TextScript::japanese || script == TextScript::korean;
}

// Symbols common in subtitles: notes around sung lines, the reference mark,
// degrees Celsius.
bool is_subtitle_symbol(UChar32 c) { return c == 0x266A || c == 0x266B || c == 0x203B || c == 0x2103; }

bool is_odd_letter(UChar32 c, TextScript script, std::size_t run) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode letter_script = uscript_getScript(c, &status);
  if (is_cjk(script)) {
    // Zhuyin in Taiwanese text; Greek, Cyrillic and the like come from the
    // symbol rows of a CJK table read as another.
    return letter_script != USCRIPT_LATIN && letter_script != USCRIPT_BOPOMOFO;
  }
  // Western text has a letter above ASCII here and there, not in runs; UTF-8
  // or a CJK encoding read as one byte a character gives runs.
  return script == TextScript::single_byte && letter_script == USCRIPT_LATIN && run >= 3;
}

// How unlikely one character is, by itself, in a reading of `script`; `run`
// counts the characters above ASCII in a row up to it.
std::size_t odd_character(UChar32 c, TextScript script, std::size_t run) {
  const FrequentCharacters& frequent = frequent_characters();
  if (c < 0x80) return c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? 1 : 0;
  if (c == 0xFFFD) return 0;  // counted as a replaced byte
  // C1 controls: no text has them, while EUC-JP and ISO-8859 read the
  // quotes, dashes and ellipses of windows-1252 as them.
  if (c <= 0x9F) return kReplacementWeight;
  if (c >= FrequentCharacters::kHanFirst && c <= FrequentCharacters::kHanLast) {
    return script == TextScript::korean || !frequent.han[c - FrequentCharacters::kHanFirst] ? 1 : 0;
  }
  if (c >= FrequentCharacters::kHangulFirst && c <= FrequentCharacters::kHangulLast) {
    return script != TextScript::unicode &&
                   (script != TextScript::korean || !frequent.hangul[c - FrequentCharacters::kHangulFirst])
               ? 1
               : 0;
  }
  if (c >= 0x3041 && c <= 0x30FF) {  // hiragana and katakana
    return script != TextScript::japanese && script != TextScript::unicode ? 1 : 0;
  }
  if (c >= 0xFF61 && c <= 0xFF9F) return 1;  // half-width katakana
  // CJK punctuation and the full-width forms of ASCII.
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E)) return 0;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return is_odd_letter(c, script, run) ? 1 : 0;
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_SPACE_SEPARATOR:
    case U_DECIMAL_DIGIT_NUMBER:
    // Combining marks are weighed with the character they follow.
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK: return 0;
    // The sign for a currency not named, which no one writes: Latin-9's
    // euro sign read as Latin-1.
    case U_CURRENCY_SYMBOL: return c == 0xA4 ? 1 : 0;
    // A character no font draws the same: as bad as a replaced byte.
    case U_PRIVATE_USE_CHAR: return kReplacementWeight;
    default: return is_subtitle_symbol(c) ? 0 : 1;
  }
}

// What a character is to its neighbours.
struct Neighbour {
  bool above_ascii = false;
  bool ascii_letter = false;
  // ASCII symbols that text puts beside letters and numbers of ASCII only:
  // in a single-byte reading of Big5 or Shift_JIS, trail bytes.
  bool rare_symbol = false;
  bool lower = false;  // a lower-case letter
  bool upper = false;  // an upper-case letter
  // Above ASCII and not a Latin letter: Greek or Cyrillic letters, symbols;
  // not punctuation.
  bool foreign = false;
  bool han = false;
  // Han, kana or Hangul: a letter of a CJK script.
  bool cjk = false;
  // A letter above ASCII of a script other than Latin.
  bool other_script_letter = false;
  // ‘ or ’.
  bool single_quote = false;
  bool space = false;
  // A letter of any script, and a combining mark (a Hebrew point, a
  // Vietnamese tone) with the script it belongs to (Inherited: any).
  bool letter = false;
  bool mark = false;
  UScriptCode script = USCRIPT_COMMON;
  // A symbol above ASCII (a currency, a sign, a box-drawing line).
  bool symbol = false;
};

Neighbour neighbour(UChar32 c) {
  Neighbour n;
  if (c < 0x80) {
    n.lower = c >= 'a' && c <= 'z';
    n.upper = c >= 'A' && c <= 'Z';
    n.ascii_letter = n.lower || n.upper;
    n.rare_symbol = std::string_view("\\^`{|}~@").find(static_cast<char>(c)) != std::string_view::npos;
    n.space = c == ' ';
    n.letter = n.ascii_letter;
    n.script = n.letter ? USCRIPT_LATIN : USCRIPT_COMMON;
    return n;
  }
  n.above_ascii = true;
  n.han = c >= FrequentCharacters::kHanFirst && c <= FrequentCharacters::kHanLast;
  if (n.han || c >= 0x3000) {
    n.foreign = true;  // CJK: no case, no Latin letter
    n.cjk = n.han || (c >= 0x3041 && c <= 0x30FF && c != 0x30FB) ||
            (c >= FrequentCharacters::kHangulFirst && c <= FrequentCharacters::kHangulLast) ||
            (c >= 0xFF66 && c <= 0xFF9D);
    return n;
  }
  n.single_quote = c == 0x2018 || c == 0x2019;
  const auto type = u_charType(c);
  n.lower = type == U_LOWERCASE_LETTER;
  n.upper = type == U_UPPERCASE_LETTER;
  UErrorCode status = U_ZERO_ERROR;
  n.script = uscript_getScript(c, &status);
  const bool latin = n.script == USCRIPT_LATIN;
  n.mark = type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
  n.letter = u_isalpha(c) && !n.mark;
  // Punctuation stands beside letters in any script (’, “, …, –), and a
  // mark beside the letter it sits on.
  const bool punctuation = (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_ZS_MASK)) != 0;
  n.foreign = !punctuation && !n.mark && (!(n.lower || n.upper) || !latin);
  n.other_script_letter = !latin && n.letter;
  n.symbol = (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0 && !is_subtitle_symbol(c);
  return n;
}

// How unlikely a character is beside the one before it (and that one's
// neighbour before): words change case at their start only, and Chinese
// puts no space between two characters of one sentence part, while CJK text
// read in another encoding does both anywhere; in a single-byte reading of
// CJK text, letters of other scripts and symbols stand right beside ASCII
// letters and rare ASCII symbols, which in text of that encoding stand beside
// their own kind.
std::size_t odd_neighbours(const Neighbour& before, const Neighbour& last, const Neighbour& next, TextScript script) {
  std::size_t odd = 0;
  // Words change case at their start only: a lower-case letter before an
  // upper-case one ("żListo" for "¿Listo"), or two capitals before a
  // lower-case letter ("ĄVamos" for "¡Vamos"), where one is above ASCII.
  if (next.upper && last.lower && (next.above_ascii || last.above_ascii)) ++odd;
  if (before.upper && before.above_ascii && last.upper && !last.above_ascii && next.lower) ++odd;
  if (before.han && last.space && next.han && script != TextScript::korean) ++odd;
  // One CJK character alone beside a Latin word: a Western quote or accent
  // read together with the letter after it ("We’ll" as "We値l").
  if (last.cjk && !before.cjk && !next.cjk && (before.ascii_letter || next.ascii_letter)) ++odd;
  // A quote opening a word of another script: Greek Ά read as ’ in
  // ISO-8859-7 (an apostrophe inside a word, as in Ukrainian, follows a letter).
  const bool letter_before = before.ascii_letter || before.lower || before.upper || before.other_script_letter;
  if (last.single_quote && !letter_before && next.other_script_letter) ++odd;
  if (script == TextScript::single_byte) {
    // A letter of its own script, or a symbol (€ in "€ди" for "Иди"), by
    // a letter above ASCII is as unlikely.
    const auto mixed = [](const Neighbour& a, const Neighbour& b) {
      return (a.ascii_letter && b.foreign) || (a.rare_symbol && b.above_ascii) ||
             (a.letter && a.above_ascii && b.symbol);
    };
    if (mixed(last, next) || mixed(next, last)) ++odd;
  }
  return odd;
}

}  // namespace

std::size_t oddness(std::string_view utf8, TextScript script, std::size_t limit) {
  std::size_t odd = 0;
  std::size_t run = 0;  // characters above ASCII in a row
  Neighbour before;
  Neighbour last;
  // Single-byte encodings differ in the letters of languages they write.
  const bool by_language = script == TextScript::single_byte;
  LanguageTally tally;
  size_t i = 0;
  while (i < utf8.size() && odd < limit) {
    const auto c = static_cast<UChar32>(common::next_code_point(utf8, i));
    run = c < 0x80 ? 0 : run + 1;
    odd += odd_character(c, script, run);
    if (by_language && c >= 0xC0) tally.add(c);
    Neighbour next = neighbour(c);
    if (next.mark) {
      // A mark sits on a letter of its script (or of any, for the marks all
      // scripts share), or on a mark that does: Hebrew points on Hebrew
      // letters, Vietnamese tones on Latin ones. Anywhere else it is a
      // letter or symbol of another encoding read as one.
      const bool on_letter = (last.letter || (last.mark && last.script != USCRIPT_INVALID_CODE)) &&
                             (next.script == USCRIPT_INHERITED || next.script == last.script);
      if (!on_letter) ++odd;
      next.letter = false;
      next.script = on_letter ? last.script : USCRIPT_INVALID_CODE;
    }
    odd += odd_neighbours(before, last, next, script);
    before = last;
    last = next;
  }
  return odd + tally.outside_one_language();
}

}  // namespace korvinta::subtitle::charset

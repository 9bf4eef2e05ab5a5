// The text routines of the tidy job: what counts as visible and readable,
// how long a piece takes to read, how a long text is cut into display
// pieces, and how the job's cues are written as SRT. Pure functions; lengths
// count characters (code points), never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::subtitle_ai {

// One output cue of the tidy job, in whole milliseconds from the media's start.
struct TimedCue {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const TimedCue&) const = default;
};

// Character classes.
constexpr bool is_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}
constexpr bool is_kana(char32_t c) { return c >= 0x3040 && c <= 0x30FF; }
constexpr bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7AF; }
constexpr bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters of writing that puts no blank between words (Chinese and
// Japanese: ideographs, kana, bopomofo) and the full-width punctuation that
// goes with it. Korean and every alphabet separate their words by blanks.
constexpr bool joins_without_blank(char32_t c) {
  return is_ideograph(c) || is_kana(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3100 && c <= 0x312F) ||
         (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Appends `piece` to `out` as the next part of one running text: with one
// blank between them where both sides are of writing that separates its
// words (so "tool" and "and" never meet as "tooland"), with nothing where
// either side is Chinese or Japanese or a blank already stands there.
void append_joined(std::string& out, std::string_view piece);

// The number of characters that are not Unicode white space.
std::size_t count_visible_chars(std::string_view text);

// A letter or a digit of any script (Unicode general categories L and N):
// Cyrillic, Greek, Arabic, Thai and Devanagari are text as much as Chinese.
bool is_letter_or_number(char32_t c);

// True when the text holds a letter or a digit of any script: texts of
// symbols, punctuation and blanks alone ("♪", "…", "[♪ ♪]") have none.
bool has_readable_text(std::string_view text);

// The letters of a text by the writing they belong to.
struct ScriptCount {
  std::size_t han = 0;     // Chinese characters (and Japanese kanji)
  std::size_t kana = 0;    // Hiragana and Katakana
  std::size_t hangul = 0;  // Korean
  // Letters of every other script, and the words they make: runs of such
  // letters (with their combining marks), so "Google" is one word and a
  // Thai phrase written without blanks is one too.
  std::size_t other = 0;
  std::size_t other_words = 0;
};
ScriptCount count_scripts(std::string_view text);

// The reading time of a piece: 250 ms per ideograph (per visible character
// when there is no ideograph), from 1000 to 8000 ms.
std::int64_t estimate_cue_duration_ms(std::string_view text);

// Pieces of at most `width` characters, every character counted (blanks too);
// the last piece is shorter. Not trimmed.
std::vector<std::string> chunk_chars_to_strings(std::string_view text, std::size_t width);

// Cuts after every character that is one of `marks` (the mark stays with its
// piece); pieces are trimmed and empty ones dropped.
std::vector<std::string> split_at_punctuation(std::string_view text, std::u32string_view marks);

// Appends the pieces of one sentence to `out`: the sentence itself when it is
// narrow enough, else its clauses packed greedily up to `width` visible
// characters, with hard cuts for what is still too wide.
void pack_clauses_to_width(std::string_view sentence, std::size_t width, std::u32string_view clause_marks,
                           std::vector<std::string>& out);

// Cuts a text into display pieces: line breaks joined as append_joined
// joins (a blank between words, nothing in Chinese), sentences cut at their
// marks, long sentences packed by clauses (30 characters for mostly
// Chinese, Japanese or Korean text, else 80). Hard-cut runs may carry blanks
// at their ends: callers trim every piece and skip empty ones.
std::vector<std::string> split_cue_text(std::string_view text);

// "01:02:05,042": hours (two digits or more), minutes, seconds, milliseconds;
// a negative time is written as 0.
std::string format_srt_time(std::int64_t ms);

// The cues as SRT text, numbered from 1; line breaks inside a text become
// blanks; two empty lines between cues; an empty list gives "".
std::string render_srt(const std::vector<TimedCue>& cues);

// How a cue's text is written: on one line (its line breaks as blanks), or
// with its line feeds kept, for texts made of lines that are never blank
// (the bilingual file's Chinese line over the original).
enum class CueLines { kOne, kAsGiven };

// A stretch of that text: the entries of `cues` numbered from `first_number`
// (from 1), appended to `out`. Stretches that follow each other, each
// numbered on from the last, add up to render_srt of all their cues, so a
// long list can be written in pieces without its whole text at once.
void append_srt(std::string& out, std::span<const TimedCue> cues, std::uint64_t first_number,
                CueLines lines = CueLines::kOne);

}  // namespace korvinta::subtitle_ai

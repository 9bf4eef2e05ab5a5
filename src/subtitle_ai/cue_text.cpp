#include "subtitle_ai/cue_text.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <iterator>

#include "common/text.hpp"

namespace korvinta::subtitle_ai {

namespace {

// Sentence and clause marks of the two ways of cutting.
constexpr std::u32string_view kCjkSentenceMarks = U"。！？!?；;";
constexpr std::u32string_view kCjkClauseMarks = U"，,、：:";
constexpr std::u32string_view kLatinSentenceMarks = U".!?；;";
constexpr std::u32string_view kLatinClauseMarks = U",;:";
constexpr std::size_t kCjkWidth = 30;
constexpr std::size_t kLatinWidth = 80;

constexpr std::int64_t kMsPerIdeograph = 250;
constexpr std::int64_t kShortestReadingMs = 1000;
constexpr std::int64_t kLongestReadingMs = 8000;

std::string trimmed(std::string_view text) { return std::string(common::trim_unicode(text)); }

using common::next_code_point;

// The last character of a non-empty text (U+FFFD for a broken sequence).
char32_t last_code_point(std::string_view text) {
  std::size_t start = text.size() - 1;
  // At most three continuation bytes precede the lead byte.
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) --start;
  std::size_t i = start;
  const char32_t c = next_code_point(text, i);
  return i == text.size() ? c : U'\uFFFD';
}

}  // namespace

void append_joined(std::string& out, std::string_view piece) {
  if (piece.empty()) return;
  if (!out.empty()) {
    std::size_t i = 0;
    const char32_t before = last_code_point(out);
    const char32_t after = next_code_point(piece, i);
    const bool blank_there = common::is_white_space_char(before) || common::is_white_space_char(after);
    if (!blank_there && !joins_without_blank(before) && !joins_without_blank(after)) out.push_back(' ');
  }
  out += piece;
}

std::size_t count_visible_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!common::is_white_space_char(next_code_point(text, i))) ++count;
  }
  return count;
}

bool is_letter_or_number(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool has_readable_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (is_letter_or_number(next_code_point(text, i))) return true;
  }
  return false;
}

ScriptCount count_scripts(std::string_view text) {
  ScriptCount count;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<UChar32>(next_code_point(text, i));
    // The common cases without asking ICU: ASCII, and the ideographs and
    // kana of the ranges the rest of the tidy knows.
    if (c < 0x80 || is_ideograph(static_cast<char32_t>(c))) {
      if (is_ascii_letter(static_cast<char32_t>(c))) {
        ++count.other;
        if (!in_word) ++count.other_words;
        in_word = true;
        continue;
      }
      if (c >= 0x80) ++count.han;
      in_word = false;
      continue;
    }
    const std::uint32_t category = U_GET_GC_MASK(c);
    if ((category & U_GC_L_MASK) == 0) {
      // A combining mark belongs to the letter before it (Devanagari's
      // vowel signs, Thai's tone marks); anything else ends a word.
      if ((category & U_GC_M_MASK) == 0) in_word = false;
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (script == USCRIPT_HAN) {
      ++count.han;
    } else if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_KATAKANA_OR_HIRAGANA ||
               is_kana(static_cast<char32_t>(c))) {
      // The prolonged sound mark "ー" is of no one script, but only kana use it.
      ++count.kana;
    } else if (script == USCRIPT_HANGUL) {
      ++count.hangul;
    } else {
      ++count.other;
      if (!in_word) ++count.other_words;
      in_word = true;
      continue;
    }
    in_word = false;
  }
  return count;
}

std::int64_t estimate_cue_duration_ms(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_ideograph(next_code_point(text, i))) ++n;
  }
  if (n == 0) n = count_visible_chars(text);
  if (n == 0) n = 1;
  // Anything from 32 characters on reads for the longest time; capping the
  // count first keeps the product small.
  const auto capped = static_cast<std::int64_t>(std::min<std::size_t>(n, kLongestReadingMs / kMsPerIdeograph));
  return std::clamp(capped * kMsPerIdeograph, kShortestReadingMs, kLongestReadingMs);
}

std::vector<std::string> chunk_chars_to_strings(std::string_view text, std::size_t width) {
  std::vector<std::string> runs;
  if (width == 0) width = 1;
  std::size_t run_start = 0;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    (void)next_code_point(text, i);
    if (++chars == width) {
      runs.emplace_back(text.substr(run_start, i - run_start));
      run_start = i;
      chars = 0;
    }
  }
  if (run_start < text.size()) runs.emplace_back(text.substr(run_start));
  return runs;
}

namespace {

// Calls `visit` with every piece of split_at_punctuation, as a view of `text`.
template <typename Visit>
void for_each_punctuation_piece(std::string_view text, std::u32string_view marks, Visit&& visit) {
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (marks.find(c) == std::u32string_view::npos) continue;
    const std::string_view piece = common::trim_unicode(text.substr(piece_start, i - piece_start));
    if (!piece.empty()) visit(piece);
    piece_start = i;
  }
  const std::string_view rest = common::trim_unicode(text.substr(piece_start));
  if (!rest.empty()) visit(rest);
}

}  // namespace

std::vector<std::string> split_at_punctuation(std::string_view text, std::u32string_view marks) {
  std::vector<std::string> pieces;
  for_each_punctuation_piece(text, marks, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

void pack_clauses_to_width(std::string_view sentence, std::size_t width, std::u32string_view clause_marks,
                           std::vector<std::string>& out) {
  if (count_visible_chars(sentence) <= width) {
    out.push_back(trimmed(sentence));
    return;
  }
  std::vector<std::string_view> clauses;
  for_each_punctuation_piece(sentence, clause_marks,
                             [&clauses](std::string_view clause) { clauses.push_back(clause); });
  if (clauses.size() <= 1) {
    std::ranges::move(chunk_chars_to_strings(sentence, width), std::back_inserter(out));
    return;
  }
  std::string buffer;
  std::size_t buffer_visible = 0;
  for (const std::string_view clause : clauses) {
    const std::size_t clause_visible = count_visible_chars(clause);
    if (!buffer.empty() && buffer_visible + clause_visible > width) {
      out.push_back(trimmed(buffer));
      buffer.clear();
      buffer_visible = 0;
    }
    // Clauses arrive trimmed: words keep their blank after a comma.
    append_joined(buffer, clause);
    buffer_visible += clause_visible;
    if (buffer_visible > width) {
      std::ranges::move(chunk_chars_to_strings(common::trim_unicode(buffer), width), std::back_inserter(out));
      buffer.clear();
      buffer_visible = 0;
    }
  }
  if (std::string rest = trimmed(buffer); !rest.empty()) out.push_back(std::move(rest));
}

std::vector<std::string> split_cue_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t line_end = std::min(text.find_first_of("\r\n", at), text.size());
    append_joined(joined, text.substr(at, line_end - at));
    at = line_end + 1;
  }
  std::size_t cjk = 0;
  std::size_t latin = 0;
  for (std::size_t i = 0; i < joined.size();) {
    const char32_t c = next_code_point(joined, i);
    if (is_ideograph(c) || is_kana(c) || is_hangul_syllable(c)) {
      ++cjk;
    } else if (is_ascii_letter(c)) {
      ++latin;
    }
  }
  const bool cjk_mode = cjk > 0 && cjk >= latin;
  const std::u32string_view sentence_marks = cjk_mode ? kCjkSentenceMarks : kLatinSentenceMarks;
  const std::u32string_view clause_marks = cjk_mode ? kCjkClauseMarks : kLatinClauseMarks;
  const std::size_t width = cjk_mode ? kCjkWidth : kLatinWidth;

  std::vector<std::string> pieces;
  for_each_punctuation_piece(joined, sentence_marks, [&](std::string_view sentence) {
    pack_clauses_to_width(sentence, width, clause_marks, pieces);
  });
  return pieces;
}

namespace {

// Writes `value` with at least `width` digits (zeros in front) at `out` and
// answers the end.
char* write_padded(char* out, std::uint64_t value, int width) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int pad = n; pad < width; ++pad) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The most bytes a time takes: INT64_MAX ms has 13 digits of hours.
constexpr std::size_t kLongestSrtTime = 13 + 10;

char* write_two_digits(char* out, std::uint64_t value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

char* write_srt_time(char* out, std::int64_t ms) {
  const auto t = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
  const std::uint64_t hours = t / 3'600'000;
  out = hours < 100 ? write_two_digits(out, hours) : write_padded(out, hours, 2);
  *out++ = ':';
  out = write_two_digits(out, t / 60'000 % 60);
  *out++ = ':';
  out = write_two_digits(out, t / 1000 % 60);
  *out++ = ',';
  const std::uint64_t millis = t % 1000;
  *out++ = static_cast<char>('0' + millis / 100);
  return write_two_digits(out, millis % 100);
}

}  // namespace

std::string format_srt_time(std::int64_t ms) {
  char buffer[kLongestSrtTime];
  return std::string(buffer, write_srt_time(buffer, ms));
}

void append_srt(std::string& out, std::span<const TimedCue> cues, std::uint64_t first_number, CueLines lines) {
  // Written in place into room for the longest possible entries: a number of
  // 20 digits, two times, the arrow, the text and five line feeds.
  constexpr std::size_t kMostAroundText = 20 + 2 * kLongestSrtTime + 5 + 5;
  const std::size_t before = out.size();
  std::size_t most = before;
  for (const TimedCue& cue : cues) most += cue.text.size() + kMostAroundText;
  out.resize_and_overwrite(most, [&](char* const begin, std::size_t) {
    char* out = begin + before;
    std::uint64_t number = first_number;
    for (const TimedCue& cue : cues) {
      out = write_padded(out, number++, 1);
      *out++ = '\n';
      out = write_srt_time(out, cue.start_ms);
      out = std::copy_n(" --> ", 5, out);
      out = write_srt_time(out, cue.end_ms);
      *out++ = '\n';
      // Line breaks inside a text become blanks, save the line feeds of a
      // text written as given.
      const char line_feed = lines == CueLines::kAsGiven ? '\n' : ' ';
      for (const char c : cue.text) *out++ = c == '\n' ? line_feed : c == '\r' ? ' ' : c;
      *out++ = '\n';
      *out++ = '\n';
    }
    return static_cast<std::size_t>(out - begin);
  });
}

std::string render_srt(const std::vector<TimedCue>& cues) {
  std::string out;
  append_srt(out, cues, 1);
  return out;
}

}  // namespace korvinta::subtitle_ai

#include "subtitle_ai/cue_text.hpp"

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

// The character at `i`, moving past it; ASCII without a call.
inline char32_t next_char(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  return common::next_code_point(text, i);
}

}  // namespace

std::size_t count_visible_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!common::is_white_space_char(next_char(text, i))) ++count;
  }
  return count;
}

bool has_readable_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (is_ideograph(c) || is_kana(c) || is_hangul_syllable(c) || is_ascii_letter(c) || is_ascii_digit(c)) return true;
  }
  return false;
}

std::int64_t estimate_cue_duration_ms(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_ideograph(next_char(text, i))) ++n;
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
    (void)next_char(text, i);
    if (++chars == width) {
      runs.emplace_back(text.substr(run_start, i - run_start));
      run_start = i;
      chars = 0;
    }
  }
  if (run_start < text.size()) runs.emplace_back(text.substr(run_start));
  return runs;
}

std::vector<std::string> split_at_punctuation(std::string_view text, std::u32string_view marks) {
  std::vector<std::string> pieces;
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (marks.find(c) == std::u32string_view::npos) continue;
    const std::string_view piece = common::trim_unicode(text.substr(piece_start, i - piece_start));
    if (!piece.empty()) pieces.emplace_back(piece);
    piece_start = i;
  }
  const std::string_view rest = common::trim_unicode(text.substr(piece_start));
  if (!rest.empty()) pieces.emplace_back(rest);
  return pieces;
}

void pack_clauses_to_width(std::string_view sentence, std::size_t width, std::u32string_view clause_marks,
                           std::vector<std::string>& out) {
  if (count_visible_chars(sentence) <= width) {
    out.push_back(trimmed(sentence));
    return;
  }
  const std::vector<std::string> clauses = split_at_punctuation(sentence, clause_marks);
  if (clauses.size() <= 1) {
    std::ranges::move(chunk_chars_to_strings(sentence, width), std::back_inserter(out));
    return;
  }
  std::string buffer;
  std::size_t buffer_visible = 0;
  for (const std::string& clause : clauses) {
    const std::size_t clause_visible = count_visible_chars(clause);
    if (!buffer.empty() && buffer_visible + clause_visible > width) {
      out.push_back(trimmed(buffer));
      buffer.clear();
      buffer_visible = 0;
    }
    // Clauses arrive trimmed and meet without a blank.
    buffer += clause;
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
  for (const char c : text) {
    if (c != '\r' && c != '\n') joined.push_back(c);
  }
  std::size_t cjk = 0;
  std::size_t latin = 0;
  for (std::size_t i = 0; i < joined.size();) {
    const char32_t c = next_char(joined, i);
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
  for (const std::string& sentence : split_at_punctuation(joined, sentence_marks)) {
    pack_clauses_to_width(sentence, width, clause_marks, pieces);
  }
  return pieces;
}

namespace {

void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int pad = n; pad < width; ++pad) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void append_srt_time(std::string& out, std::int64_t ms) {
  const std::int64_t t = std::max<std::int64_t>(ms, 0);
  append_padded(out, t / 3'600'000, 2);
  out.push_back(':');
  append_padded(out, t / 60'000 % 60, 2);
  out.push_back(':');
  append_padded(out, t / 1000 % 60, 2);
  out.push_back(',');
  append_padded(out, t % 1000, 3);
}

}  // namespace

std::string format_srt_time(std::int64_t ms) {
  std::string out;
  append_srt_time(out, ms);
  return out;
}

std::string render_srt(const std::vector<TimedCue>& cues) {
  std::string out;
  std::size_t bytes = 0;
  for (const TimedCue& cue : cues) bytes += cue.text.size() + 48;
  out.reserve(bytes);
  std::int64_t number = 0;
  for (const TimedCue& cue : cues) {
    if (number > 0) out.push_back('\n');
    append_padded(out, ++number, 1);
    out.push_back('\n');
    append_srt_time(out, cue.start_ms);
    out += " --> ";
    append_srt_time(out, cue.end_ms);
    out.push_back('\n');
    for (const char c : cue.text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out += "\n\n";
  }
  return out;
}

}  // namespace korvinta::subtitle_ai

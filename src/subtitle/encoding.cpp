/*
 * Turns subtitle bytes into UTF-8 text and edited text back into bytes. decode_subtitle tries a
 * byte order mark, then an unmarked UTF-16 or UTF-32 form, then valid UTF-8, and last
 * decode_unmarked's guess; the reading carries its encoding name, mark, count of replaced bytes
 * and close encodings. subtitle_encoding_choices reads a head of the file in every usable encoding
 * and orders the readings for a menu, decode_subtitle's own answer first. subtitle_format keeps
 * what a reading needs to be written back, and encode_subtitle converts UTF-8 into that form.
 */
#include "subtitle/encoding.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/lines.hpp"
#include "common/text.hpp"
#include "subtitle/encoding/convert.hpp"
#include "subtitle/encoding/guesser.hpp"
#include "subtitle/encoding/mixed.hpp"
#include "subtitle/encoding/scorer.hpp"
#include "subtitle/encoding/table.hpp"
#include "subtitle/encoding/unicode.hpp"

namespace korvinta::subtitle {
namespace {

using charset::EncodingId;
using charset::EncodingRow;
using charset::row_of;

std::string utf8_name() { return std::string(row_of(EncodingId::utf8).name); }

std::optional<DecodedSubtitle> decode_marked(std::string_view bytes) {
  // The UTF-32LE mark begins as the UTF-16LE one does; no text begins with
  // U+0000.
  for (const EncodingId id :
       {EncodingId::utf32le, EncodingId::utf32be, EncodingId::utf8, EncodingId::utf16le, EncodingId::utf16be}) {
    const std::string_view mark = charset::mark_of(id);
    if (!bytes.starts_with(mark)) continue;
    auto out = charset::decode_as(bytes.substr(mark.size()), row_of(id));
    if (out) out->bom = true;
    // A matching mark ends the search even when its decode fails; decode_subtitle then goes on to
    // the unmarked forms.
    return out;
  }
  return std::nullopt;
}

// UTF-16 or UTF-32 without a mark.
std::optional<DecodedSubtitle> decode_unmarked_wide(std::string_view bytes) {
  // Only the head of the bytes decides the wide form; the whole bytes are then decoded in it.
  const auto wide = charset::unmarked_wide_form(charset::head_of(bytes));
  if (!wide) return std::nullopt;
  return charset::decode_as(bytes, row_of(*wide));
}

// Bytes without a mark that are not UTF-8 throughout.
DecodedSubtitle decode_unmarked(std::string_view bytes) {
  if (auto by_line = charset::decode_by_line(bytes)) return std::move(*by_line);
  charset::Guesser guesser;
  const charset::Guess guess = guesser.guess(bytes);
  auto reading = charset::decode_as(bytes, *guess.encoding);
  // A guessed encoding that fails to convert falls back to a UTF-8 reading of the bytes.
  if (!reading) return charset::decode_utf8(bytes);
  reading->encoding = std::string(charset::seen_encoding(*guess.encoding, bytes).name);
  for (const EncodingRow* close : guess.close) {
    reading->close_encodings.emplace_back(charset::seen_encoding(*close, bytes).name);
  }
  return std::move(*reading);
}

// The reading of bytes in an encoding of the table, past its mark where
// they begin with it.
DecodedSubtitle read_as(std::string_view bytes, const EncodingRow& row) {
  const std::string_view mark = charset::mark_of(row.id);
  // An encoding without a mark never counts as marked, and bom then records whether a mark was
  // stripped.
  const bool marked = !mark.empty() && bytes.starts_with(mark);
  if (marked) bytes.remove_prefix(mark.size());
  // Every usable encoding has a converter; were one gone, the bytes still read.
  DecodedSubtitle out = charset::decode_as(bytes, row).value_or(charset::decode_utf8(bytes));
  out.encoding = std::string(row.name);
  out.bom = marked;
  return out;
}

// The first lines of text above ASCII in a reading, for telling readings apart.
std::string sample_of(std::string_view text) {
  constexpr std::size_t kLines = 2;
  constexpr std::size_t kBytes = 120;
  std::string out;
  std::size_t taken = 0;
  for (const std::string_view line : common::lines(text, common::CarriageReturn::kLineEnd)) {
    const std::string_view trimmed = common::trim_unicode(line);
    const bool above_ascii = std::ranges::any_of(trimmed, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // ASCII-only lines and timing lines with "-->" are skipped; lines are joined with " / " until
    // two are taken or 120 bytes are reached.
    if (!above_ascii || trimmed.find("-->") != std::string_view::npos) continue;
    if (!out.empty()) out += " / ";
    out += trimmed;
    if (++taken == kLines || out.size() >= kBytes) break;
  }
  // Joined lines can pass 120 bytes, e.g. 70 + 3 + 70 = 143; utf8_prefix then cuts them back to
  // the 120-byte limit.
  return std::string(common::utf8_prefix(out, kBytes));
}

}  // namespace

std::optional<DecodedSubtitle> decode_subtitle_as(std::string_view bytes, std::string_view encoding) {
  const EncodingRow* row = charset::find_encoding(encoding);
  if (!row) return std::nullopt;
  return read_as(bytes, *row);
}

bool is_subtitle_encoding_choice(std::string_view encoding) { return charset::find_encoding(encoding) != nullptr; }

std::string subtitle_encoding_label(std::string_view encoding) {
  const EncodingRow* row = charset::find_encoding(encoding);
  return row ? charset::encoding_label(*row) : std::string(encoding);
}

std::vector<EncodingChoice> subtitle_encoding_choices(std::string_view bytes) {
  // A head of a few hundred lines tells the readings apart, fast enough to
  // ask while a menu opens.
  constexpr std::size_t kChoiceSample = 16 * 1024;
  std::string_view head = bytes.substr(0, kChoiceSample);
  // Past 16 KiB the head is cut back to its last newline so no line is half-read; without a
  // newline in it the full 16 KiB stays.
  if (head.size() < bytes.size()) {
    if (const std::size_t newline = head.rfind('\n'); newline != std::string_view::npos)
      head = head.substr(0, newline + 1);
  }
  struct Scored {
    EncodingChoice choice;
    std::size_t replaced = 0;
    std::size_t score = 0;
  };
  std::vector<Scored> scored;
  for (const EncodingRow* row : charset::usable_rows()) {
    const DecodedSubtitle reading = read_as(charset::whole_units(head, *row), *row);
    scored.push_back({.choice = {.encoding = std::string(row->name),
                                 .label = charset::encoding_label(*row),
                                 .likely = false,
                                 .sample = sample_of(reading.text)},
                      .replaced = reading.replaced,
                      .score = charset::oddness(reading.text, row->script)});
  }
  // Likely: read without a replaced byte, and not far less plausibly than
  // the best such reading.
  std::size_t best = SIZE_MAX;
  for (const auto& s : scored) {
    // best is the lowest score of readings with no replaced byte; if every reading replaced bytes
    // it stays SIZE_MAX, and the loop below stops at replaced > 0 before its score test.
    if (s.replaced == 0) best = std::min(best, s.score);
  }
  constexpr std::size_t kMostLikely = 8;
  std::vector<std::size_t> order(scored.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    // Readings without replaced bytes come first, lower scores first; the stable sort keeps table
    // order on ties.
    return std::pair(scored[a].replaced > 0, scored[a].score) < std::pair(scored[b].replaced > 0, scored[b].score);
  });
  std::vector<EncodingChoice> out;
  std::vector<bool> taken(scored.size());
  // What the reading of the whole file tells, and what comes close to it.
  const DecodedSubtitle told = decode_subtitle(head);
  std::vector<std::string_view> first{told.encoding};
  first.insert(first.end(), told.close_encodings.begin(), told.close_encodings.end());
  for (const std::string_view name : first) {
    for (std::size_t i = 0; i < scored.size(); ++i) {
      if (taken[i] || scored[i].choice.encoding != name || scored[i].replaced > 0) continue;
      scored[i].choice.likely = true;
      out.push_back(std::move(scored[i].choice));
      taken[i] = true;
    }
  }
  for (const std::size_t i : order) {
    if (taken[i]) continue;
    // Since order is sorted, the first reading that replaced bytes or scores too high ends the
    // likely ones: with best 10 the limit is 28, so a score of 29 stops it. kMostLikely counts the
    // ones put first too.
    if (out.size() == kMostLikely || scored[i].replaced > 0 || scored[i].score > best * 2 + 8) break;
    scored[i].choice.likely = true;
    out.push_back(std::move(scored[i].choice));
    taken[i] = true;
  }
  for (std::size_t i = 0; i < scored.size(); ++i) {
    if (!taken[i]) out.push_back(std::move(scored[i].choice));
  }
  return out;
}

DecodedSubtitle decode_subtitle(std::string_view bytes) {
  if (auto marked = decode_marked(bytes)) return std::move(*marked);
  if (auto wide = decode_unmarked_wide(bytes)) return std::move(*wide);
  if (common::is_valid_utf8(bytes)) return {.text = std::string(bytes), .replaced = 0, .encoding = utf8_name()};
  return decode_unmarked(bytes);
}

DecodedSubtitle decode_subtitle(std::string&& bytes) {
  if (auto marked = decode_marked(bytes)) return std::move(*marked);
  if (auto wide = decode_unmarked_wide(bytes)) return std::move(*wide);
  // The same steps as above, but valid UTF-8 moves the caller's bytes into the text instead of
  // copying them.
  if (common::is_valid_utf8(bytes)) return {.text = std::move(bytes), .replaced = 0, .encoding = utf8_name()};
  return decode_unmarked(bytes);
}

std::string_view byte_order_mark(std::string_view encoding) {
  const EncodingRow* row = charset::find_encoding(encoding);
  return row ? charset::mark_of(row->id) : std::string_view();
}

SubtitleFormat subtitle_format(const DecodedSubtitle& decoded) {
  return {.encoding = decoded.encoding,
          .bom = decoded.bom && !byte_order_mark(decoded.encoding).empty(),
          .line_end = most_line_ends(decoded.text),
          .line_encodings = decoded.line_encodings};
}

std::optional<std::string> encode_subtitle(std::string_view utf8, const SubtitleFormat& format,
                                           std::optional<LineEnd> line_ends) {
  // A reading with per-line encodings cannot be written as one encoding, so nothing is answered.
  if (!format.line_encodings.empty()) return std::nullopt;
  const EncodingRow* row = charset::find_encoding(format.encoding);
  if (!row) return std::nullopt;
  // With line_ends set, the text goes through with_line_ends with that ending's text first;
  // nullopt encodes it as it stands.
  auto encoded = line_ends ? charset::encode_as(with_line_ends(utf8, line_end_text(*line_ends)), *row)
                           : charset::encode_as(utf8, *row);
  if (!encoded) return std::nullopt;
  // The mark bytes go in front of the encoded text, not through the converter.
  if (format.bom) encoded->insert(0, charset::mark_of(row->id));
  return encoded;
}

std::optional<std::string> encode_subtitle(std::string_view utf8, const SubtitleFormat& format) {
  // Without an explicit choice, the line end that most_line_ends found in the reading is used.
  return encode_subtitle(utf8, format, format.line_end);
}

}  // namespace korvinta::subtitle

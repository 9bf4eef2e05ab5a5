#include "subtitle/srt_file.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/file_names.hpp"
#include "common/json_writer.hpp"
#include "common/lines.hpp"
#include "common/memory.hpp"
#include "common/numbers.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "subtitle/saving.hpp"

namespace korvinta::subtitle {
namespace {

namespace fs = std::filesystem;
using common::JsonWriter;
using common::trim_unicode;

UChar32 next_char(std::string_view text, size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

bool is_white(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// The first run of non-white characters of `text`.
std::string_view first_word(std::string_view text) {
  text = trim_unicode(text);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    if (is_white(next_char(text, i))) return text.substr(0, start);
  }
  return text;
}

// The first `count` characters of `text` (fewer when it is shorter).
std::string_view first_chars(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) next_char(text, i);
  return text.substr(0, i);
}

// A decimal number in floating-point notation ("5", "+5", "5.", ".5", "1e3").
std::optional<double> read_float(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return common::parse_double(text);
}

// The fields of a clock "h:m:s" or "m:s" (up to four, to tell a fourth apart).
struct ClockFields {
  std::string_view field[4];
  size_t count = 0;
};

ClockFields split_clock(std::string_view clock) {
  ClockFields out;
  while (true) {
    const size_t colon = clock.find(':');
    out.field[out.count++] = clock.substr(0, colon);
    if (colon == std::string_view::npos || out.count == 4) return out;
    clock.remove_prefix(colon + 1);
  }
}

// The form nearly every file uses, read without the general reader's steps:
// two or three fields of 1 to 9 ASCII digits joined by ":", then "," or "."
// and exactly three digits, or nothing. The sum is formed as the general
// reader forms it, so both give the same number to the last bit.
std::optional<double> read_plain_timestamp(std::string_view text) {
  double values[3] = {0, 0, 0};
  std::uint64_t fields[3] = {0, 0, 0};
  size_t count = 0;
  size_t i = 0;
  while (true) {
    const size_t start = i;
    std::uint64_t value = 0;
    while (i < text.size() && i - start < 10 && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    }
    if (i == start || i - start > 9 || count == 3) return std::nullopt;
    fields[count++] = value;
    if (i == text.size() || text[i] != ':') break;
    ++i;
  }
  if (count < 2) return std::nullopt;
  double fraction = 0;
  if (i < text.size()) {
    if ((text[i] != ',' && text[i] != '.') || text.size() - i != 4) return std::nullopt;
    std::uint32_t millis = 0;
    for (size_t k = i + 1; k < text.size(); ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      millis = millis * 10 + static_cast<std::uint32_t>(text[k] - '0');
    }
    fraction = static_cast<double>(millis) / 1000;
  }
  for (size_t k = 0; k < count; ++k) values[3 - count + k] = static_cast<double>(fields[k]);
  return values[0] * 3600 + values[1] * 60 + values[2] + fraction;
}

// Where a block's timing line stands, or the block's size when it has none.
size_t timing_line_of(std::span<const std::string_view> lines) {
  size_t timing = 0;
  while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos) ++timing;
  return timing;
}

// One block's entry, from its trimmed non-empty lines; whether it was one.
bool visit_block(std::span<const std::string_view> lines, const std::function<void(const SrtCueView&)>& visit) {
  const size_t timing = timing_line_of(lines);
  if (timing == lines.size()) return false;
  const auto line = lines[timing];
  const size_t arrow = line.find("-->");
  const auto start = parse_srt_timestamp(line.substr(0, arrow));
  const auto end_word = first_word(line.substr(arrow + 3));
  if (!start || end_word.empty()) return false;
  const auto end = parse_srt_timestamp(end_word);
  if (!end || !(*start < *end)) return false;
  visit(SrtCueView{line, lines.subspan(timing + 1), *start, *end});
  return true;
}

// One block of the text: its trimmed non-empty lines, the line each stands
// on, and the lines the block spans (a line of spaces at either end of it
// included), all counted from 0.
struct Block {
  std::span<const std::string_view> lines;
  std::span<const std::size_t> at;
  std::size_t first = 0;
  std::size_t last = 0;
};

// Calls `block` with every block of the text that has a non-empty line.
// Only an exactly empty line ends a block (a line of spaces does not).
template <typename OnBlock>
void for_each_block(std::string_view text, OnBlock&& block) {
  std::vector<std::string_view> lines;
  std::vector<std::size_t> at;
  std::size_t index = 0;
  std::size_t first = 0;
  bool open = false;
  const auto close = [&](std::size_t last) {
    if (!lines.empty()) block(Block{lines, at, first, last});
    lines.clear();
    at.clear();
    open = false;
  };
  for (const std::string_view raw : common::lines(text, common::CarriageReturn::kLineEnd)) {
    if (raw.empty()) {
      if (open) close(index - 1);
    } else {
      if (!open) first = index;
      open = true;
      if (const auto line = trim_unicode(raw); !line.empty()) {
        lines.push_back(line);
        at.push_back(index);
      }
    }
    ++index;
  }
  if (open) close(index - 1);
}

bool is_entry_number(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A line that names an entry's number: digits, no more than a number has.
bool is_number_line(std::string_view line) {
  constexpr size_t kLongestNumber = 9;
  return !line.empty() && line.size() <= kLongestNumber && is_entry_number(line);
}

// The number a block gives its entry: the line before its timing line, or
// its first line when it has no timing line. A number too long to be one is
// not named.
std::optional<std::string> entry_number(std::span<const std::string_view> lines, size_t timing) {
  const std::string_view line = timing == lines.size() ? lines[0] : timing > 0 ? lines[timing - 1] : std::string_view();
  if (!is_number_line(line)) return std::nullopt;
  return std::string(line);
}

// The reader over the whole text: every entry to `visit`, and what it
// leaves out to `losses` when given (a block that gives no entry; lines
// before a timing line other than the entry's number).
void read_srt(std::string_view text, const std::function<void(const SrtCueView&)>& visit,
              SubtitleReadingLosses* losses) {
  for_each_block(text, [&](const Block& block) {
    const auto lines = block.lines;
    const bool read = visit_block(lines, visit);
    if (!losses) return;
    const size_t timing = timing_line_of(lines);
    if (!read) {
      if (losses->skipped.size() < kListedSkips) {
        losses->skipped.push_back({entry_number(lines, timing), block.at[0] + 1});
      }
      ++losses->skipped_entries;
    } else if (timing > 0) {
      losses->dropped_lines += timing - (is_entry_number(lines[timing - 1]) ? 1 : 0);
    }
  });
}

}  // namespace

bool has_srt_extension(const fs::path& path) {
  // The system would open the name only up to a NUL: judge nothing else.
  if (path.native().find('\0') != std::string::npos) return false;
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return common::ascii_iequals(std::string_view(name).substr(dot + 1), "srt");
}

bool is_bilingual_subtitle_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return false;
  const std::string name = path.filename().string();
  if (name.size() <= kBilingualSubtitleSuffix.size()) return false;
  return common::ascii_iequals(std::string_view(name).substr(name.size() - kBilingualSubtitleSuffix.size()),
                               kBilingualSubtitleSuffix);
}

std::string decode_subtitle_bytes(std::string_view bytes) { return decode_subtitle(bytes).text; }

std::string decode_subtitle_bytes(std::string&& bytes) { return decode_subtitle(std::move(bytes)).text; }

SubtitleReadingLosses subtitle_reading_losses(std::string_view bytes) {
  const DecodedSubtitle decoded = decode_subtitle(bytes);
  SubtitleReadingLosses losses{.replaced = decoded.replaced};
  read_srt(
      decoded.text, [](const SrtCueView&) {}, &losses);
  return losses;
}

std::optional<double> parse_srt_timestamp(std::string_view text) {
  text = trim_unicode(text);
  if (const auto plain = read_plain_timestamp(text)) return plain;
  std::string_view clock = text;
  double fraction = 0;
  const size_t mark = text.find_last_of(",.");
  if (mark != std::string_view::npos) {
    clock = text.substr(0, mark);
    const auto digits = first_chars(text.substr(mark + 1), 3);
    if (!digits.empty()) {
      // Pad by characters, not bytes: "5" → "500".
      size_t chars = 0;
      for (size_t i = 0; i < digits.size();) {
        next_char(digits, i);
        ++chars;
      }
      std::array<char, 3 * U8_MAX_LENGTH> padded{};
      std::memcpy(padded.data(), digits.data(), digits.size());
      std::memset(padded.data() + digits.size(), '0', 3 - chars);
      fraction = read_float(std::string_view(padded.data(), digits.size() + 3 - chars)).value_or(0) / 1000;
    }
  }
  const ClockFields fields = split_clock(clock);
  if (fields.count != 2 && fields.count != 3) return std::nullopt;
  double values[3] = {0, 0, 0};
  const size_t offset = 3 - fields.count;
  for (size_t i = 0; i < fields.count; ++i) {
    const auto v = read_float(fields.field[i]);
    if (!v) return std::nullopt;
    values[offset + i] = *v;
  }
  const double seconds = values[0] * 3600 + values[1] * 60 + values[2] + fraction;
  // A time is a whole number of milliseconds to the page and to the renderer.
  if (!std::isfinite(seconds * 1000)) return std::nullopt;
  return seconds;
}

std::string format_srt_timestamp(double seconds) {
  // Up to 100,000 hours: further out than any video runs, and every field
  // still fits the integers of the renderer's reader.
  constexpr double kLatest = 360'000'000'000;
  const double millis = std::clamp(std::round(seconds * 1000), 0.0, kLatest);
  auto left = static_cast<std::uint64_t>(std::isnan(millis) ? 0 : millis);
  const auto ms = left % 1000;
  left /= 1000;
  const auto s = left % 60;
  left /= 60;
  return fmt::format("{:02}:{:02}:{:02},{:03}", left / 60, left % 60, s, ms);
}

void for_each_srt_cue(std::string_view text, const std::function<void(const SrtCueView&)>& visit) {
  read_srt(text, visit, nullptr);
}

SrtLayout srt_layout(std::string_view text) {
  SrtLayout layout;
  for (const std::string_view raw : common::lines(text, common::CarriageReturn::kLineEnd)) {
    TextLine line;
    line.begin = static_cast<std::size_t>(raw.data() - text.data());
    line.end = line.begin + raw.size();
    line.next = line.end;
    if (line.next < text.size()) line.next += text.compare(line.next, 2, "\r\n") == 0 ? 2 : 1;
    layout.lines.push_back(line);
  }
  for_each_block(text, [&](const Block& block) {
    if (!visit_block(block.lines, [](const SrtCueView&) {})) return;
    const std::size_t timing = timing_line_of(block.lines);
    SrtEntryLines entry{.first = block.first, .end = block.last + 1, .timing = block.at[timing]};
    if (timing > 0 && is_number_line(block.lines[timing - 1])) entry.number = block.at[timing - 1];
    entry.text.assign(block.at.begin() + static_cast<std::ptrdiff_t>(timing) + 1, block.at.end());
    layout.entries.push_back(std::move(entry));
  });
  return layout;
}

SubtitlePreview parse_srt(std::string_view text) {
  SubtitlePreview preview;
  for_each_srt_cue(text, [&](const SrtCueView& cue) {
    SubtitleCue record{.time = std::string(cue.time), .text = {}, .start = cue.start, .end = cue.end};
    for (size_t i = 0; i < cue.lines.size(); ++i) {
      if (i > 0) record.text += '\n';
      record.text += cue.lines[i];
    }
    preview.cues.push_back(std::move(record));
  });
  preview.cueCount = static_cast<std::uint32_t>(preview.cues.size());
  return preview;
}

namespace {

void write_losses(JsonWriter& json, const SubtitleReadingLosses& losses) {
  const auto count = [&](std::size_t n) {
    json.number(static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)));
  };
  json.raw(R"(,"losses":{"replaced":)");
  count(losses.replaced);
  json.raw(R"(,"skippedEntries":)");
  count(losses.skipped_entries);
  json.raw(R"(,"skipped":[)");
  for (size_t i = 0; i < losses.skipped.size(); ++i) {
    json.raw(i == 0 ? R"({"number":)" : R"(,{"number":)");
    if (const auto& number = losses.skipped[i].number) {
      json.string(*number);
    } else {
      json.raw("null");
    }
    json.raw(R"(,"line":)");
    count(losses.skipped[i].line);
    json.raw("}");
  }
  json.raw(R"(],"droppedLines":)");
  count(losses.dropped_lines);
  json.raw("}");
}

}  // namespace

std::string subtitle_preview_json(std::string_view text, std::size_t replaced, const PreviewFacts& facts) {
  // The cues go first and the count is put in front of them at the end: the
  // reserve is a guess that needs no second pass (an entry's JSON is rarely
  // twice its SRT text; when it is, the string grows).
  static constexpr std::string_view kCountKey = R"({"cueCount":)";
  static constexpr std::string_view kCuesKey = R"(,"cues":[)";
  constexpr size_t kHead = 64;
  std::string out;
  out.reserve(kHead + text.size() * 2);
  common::prepare_large_block(out.data(), out.capacity());
  out.append(kHead, ' ');
  JsonWriter json(out);
  std::uint32_t count = 0;
  SubtitleReadingLosses losses{.replaced = replaced};
  read_srt(
      text,
      [&](const SrtCueView& cue) {
        json.raw(count++ == 0 ? R"({"time":)" : R"(,{"time":)");
        json.open_string();
        json.escaped(cue.time);
        json.close_string();
        json.raw(R"(,"text":)");
        json.open_string();
        for (size_t i = 0; i < cue.lines.size(); ++i) {
          if (i > 0) json.raw("\\n");
          json.escaped(cue.lines[i]);
        }
        json.close_string();
        json.raw(R"(,"start":)");
        json.number(cue.start);
        json.raw(R"(,"end":)");
        json.number(cue.end);
        json.raw("}");
      },
      &losses);
  json.raw("]");
  if (losses.any()) write_losses(json, losses);
  if (!facts.encoding.empty()) {
    json.raw(R"(,"encoding":)");
    json.string(facts.encoding);
    json.raw(R"(,"encodingLabel":)");
    json.string(subtitle_encoding_label(facts.encoding));
  }
  if (!facts.close_encodings.empty()) {
    json.raw(R"(,"closeEncodings":[)");
    for (std::size_t i = 0; i < facts.close_encodings.size(); ++i) {
      json.raw(i == 0 ? R"({"encoding":)" : R"(,{"encoding":)");
      json.string(facts.close_encodings[i]);
      json.raw(R"(,"label":)");
      json.string(subtitle_encoding_label(facts.close_encodings[i]));
      json.raw("}");
    }
    json.raw("]");
  }
  if (facts.reading) {
    json.raw(R"(,"reading":)");
    json.raw(std::to_string(*facts.reading));
  }
  json.raw("}");
  std::string head(kCountKey);
  JsonWriter(head).number(count);
  head.append(kCuesKey);
  // The head is shorter than the room left for it: move it flush with the cues.
  const size_t start = kHead - head.size();
  out.replace(start, head.size(), head);
  out.erase(0, start);
  return out;
}

std::expected<std::string, std::string> preview_subtitle(std::string_view path_text, SubtitleFileMemory* memory,
                                                         std::optional<std::string_view> encoding) {
  const fs::path path(std::string(trim_unicode(path_text)));
  if (encoding && !is_subtitle_encoding_choice(*encoding)) {
    return std::unexpected(fmt::format("无法按 {} 编码读取字幕", *encoding));
  }
  auto bytes = common::read_user_file(path, kSubtitleFileCap, kSubtitleLabel);
  if (!bytes) return std::unexpected(bytes.error());
  if (memory == nullptr) {
    const DecodedSubtitle decoded =
        encoding ? *decode_subtitle_as(*bytes, *encoding) : decode_subtitle(std::move(*bytes));
    return subtitle_preview_json(decoded.text, decoded.replaced,
                                 {.encoding = decoded.encoding, .close_encodings = decoded.close_encodings});
  }
  // A later save tells by this whether another program changed the file,
  // writes the file in the form it was read in, and keeps what the edits
  // leave of its bytes.
  SubtitleFingerprint fingerprint = subtitle_fingerprint(path, *bytes);
  std::optional<std::string> chosen;
  if (encoding) {
    chosen = std::string(*encoding);
  } else if (const auto seen = memory->recall(path); seen && seen->fingerprint == fingerprint) {
    // The file holds what the page last read or wrote: it is read as it was
    // chosen to be, or in the form a save turned it to.
    const bool turned = seen->reading && seen->format.encoding != seen->reading->format().encoding;
    if (seen->chosen_encoding || turned) chosen = seen->format.encoding;
  }
  DecodedSubtitle decoded = chosen ? *decode_subtitle_as(*bytes, *chosen) : decode_subtitle(std::string_view(*bytes));
  const std::uint64_t id = memory->next_reading_id();
  std::string answer =
      subtitle_preview_json(decoded.text, decoded.replaced,
                            {.encoding = decoded.encoding, .close_encodings = decoded.close_encodings, .reading = id});
  SubtitleFormat format = subtitle_format(decoded);
  const std::size_t mark = decoded.bom ? byte_order_mark(decoded.encoding).size() : 0;
  const std::size_t text_hash = subtitle_text_hash(decoded.text);
  memory->remember(path, {.fingerprint = std::move(fingerprint),
                          .format = format,
                          .reading = std::make_shared<const SubtitleReading>(id, std::move(*bytes),
                                                                             std::move(decoded.text), format, mark),
                          .texts_in_reading_form = {text_hash},
                          .kept_before_utf8 = false,
                          .chosen_encoding = std::move(chosen)});
  return answer;
}

}  // namespace korvinta::subtitle

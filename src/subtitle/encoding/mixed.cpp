#include "subtitle/encoding/mixed.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "subtitle/encoding/convert.hpp"
#include "subtitle/encoding/guesser.hpp"
#include "subtitle/encoding/scorer.hpp"
#include "subtitle/encoding/unicode.hpp"

namespace korvinta::subtitle::charset {
namespace {

// Fewer bytes than this above ASCII outside the UTF-8 lines of a file are
// stray bytes of a UTF-8 file (a file cut inside its last character, a byte
// of another encoding typed in), not lines of another encoding.
constexpr std::size_t kLeastOtherBytes = 4;
// A file whose text above ASCII stands less than one part in this many in
// lines of UTF-8 is a file of another encoding: the few of its lines that
// happen to be well-formed UTF-8 are no sign of UTF-8.
constexpr std::size_t kUtf8ShareParts = 8;

enum class LineKind { ascii, utf8, other };

// A line whose bytes above ASCII are well-formed but for one in eight or
// fewer is UTF-8, stray bytes and all. In a line of a CJK encoding a third
// of the characters or more happen to form UTF-8 sequences.
constexpr std::size_t kStrayParts = 8;
LineKind kind_of(const Utf8Shape& shape) {
  if (shape.ill_formed == 0) return shape.well_formed == 0 ? LineKind::ascii : LineKind::utf8;
  return shape.ill_formed * kStrayParts <= shape.well_formed + shape.ill_formed ? LineKind::utf8 : LineKind::other;
}

// Calls `visit` with each line of the bytes, its line end ("\n", "\r")
// included, and its shape. No multi-byte encoding read here (UTF-16 and
// UTF-32 aside) has a CR or LF byte inside a character.
template <typename Visit>
void for_each_line_shape(std::string_view bytes, Visit&& visit) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // The next LF is looked for once and kept while lines that end in a lone
  // CR come before it.
  const char* newline = nullptr;
  while (p < end) {
    if (!newline || newline < p) {
      newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!newline) newline = end;
    }
    const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(newline - p)));
    const char* stop = cr ? cr + 1 : std::min(newline + 1, end);
    const std::string_view line(p, static_cast<size_t>(stop - p));
    visit(line, utf8_shape(line, kStrayParts));
    p = stop;
  }
}

struct ScoredReading {
  DecodedSubtitle reading;
  const EncodingRow* encoding = &row_of(EncodingId::utf8);
  std::size_t score = SIZE_MAX;
};

// Reads the lines of a file that are not plainly UTF-8.
class LineReader {
 public:
  // `others`: the lines of the file that are not UTF-8 (or the first of them).
  explicit LineReader(std::string_view others) {
    const std::string_view head = head_of(others);
    group_ = guesser_.candidates(head, false);
    legacy_ = guesser_.best_reading(head, group_).encoding;
    found_.push_back(legacy_);
  }

  // A line of UTF-8 in the encoding the lines that are not tell together,
  // where that reads better. A line that is not UTF-8 in the best reading
  // among the encodings earlier lines were read in (that encoding before
  // the first; then the one read last first, as lines of one source stand
  // together), UTF-8, and where none of them reads it well (a file joined
  // from files of several encodings), the encodings named for it alone or
  // for those lines together, where one of these reads it plausibly and
  // better. Of equals, the one tried first.
  ScoredReading read(std::string_view line, LineKind kind) {
    ScoredReading best;
    if (kind != LineKind::other) {
      consider(best, line, *legacy_);
      consider(best, line, utf8_row());
      return best;
    }
    for (const EncodingRow* encoding : found_) consider(best, line, *encoding);
    consider(best, line, utf8_row());
    if (!reads_well(best, kWellParts)) {
      ScoredReading other;
      for (const Candidate& candidate : guesser_.candidates(line, false)) consider(other, line, *candidate.row);
      for (const Candidate& candidate : group_) consider(other, line, *candidate.row);
      // A short damaged line reads without a replaced byte in many a wrong
      // encoding, each of its few characters unlikely.
      if (other.score < best.score && reads_well(other, kPlausibleParts)) best = std::move(other);
    }
    if (best.encoding != &utf8_row()) {
      std::erase(found_, best.encoding);
      found_.insert(found_.begin(), best.encoding);
    }
    return best;
  }

 private:
  // The reading of the line in `encoding` when it scores below the best so
  // far: the first of equals stays.
  void consider(ScoredReading& best, std::string_view line, const EncodingRow& encoding) {
    if (best.score == 0) return;
    auto reading = converters_.decode(line, encoding);
    if (!reading) return;
    const std::size_t replaced = reading->replaced * kReplacementWeight;
    if (replaced >= best.score) return;
    const std::size_t score = replaced + oddness(reading->text, encoding.script, best.score - replaced);
    if (score < best.score) best = {std::move(*reading), &encoding, score};
  }

  // Nothing replaced, and at most one character in `parts` of the reading
  // unlikely.
  static bool reads_well(const ScoredReading& reading, std::size_t parts) {
    if (reading.score == SIZE_MAX || reading.reading.replaced > 0) return false;
    const auto characters = static_cast<std::size_t>(std::ranges::count_if(
        reading.reading.text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return reading.score * parts <= characters;
  }
  // A rare character in a line of its own encoding, never a line read in
  // another: the detectors need not be asked.
  static constexpr std::size_t kWellParts = 8;
  // The least a reading the detectors found must be.
  static constexpr std::size_t kPlausibleParts = 2;

  Guesser guesser_;
  Converters converters_;
  std::vector<Candidate> group_;
  const EncodingRow* legacy_ = nullptr;
  // That encoding and the others lines were read in, the one read last
  // first.
  std::vector<const EncodingRow*> found_;
};

}  // namespace

std::optional<DecodedSubtitle> decode_by_line(std::string_view bytes) {
  if (has_wide_characters(head_of(bytes))) return std::nullopt;
  std::size_t utf8_bytes = 0;
  std::size_t other_bytes = 0;
  std::string others;  // the head of the lines that are not UTF-8
  for_each_line_shape(bytes, [&](std::string_view line, const Utf8Shape& shape) {
    if (kind_of(shape) != LineKind::other) {
      utf8_bytes += shape.well_formed + shape.ill_formed;
      return;
    }
    other_bytes += shape.well_formed + shape.ill_formed;
    if (others.size() < kSampleBytes) others.append(line.substr(0, kSampleBytes - others.size()));
  });
  if (utf8_bytes * kUtf8ShareParts < utf8_bytes + other_bytes) return std::nullopt;
  if (other_bytes < kLeastOtherBytes) return decode_utf8(bytes);

  LineReader reader(others);
  const bool main_utf8 = utf8_bytes >= other_bytes;
  DecodedSubtitle out;
  out.text.reserve(bytes.size() + bytes.size() / 2);
  // Bytes above ASCII read in each encoding (an older encoding counted with
  // the one that grew out of it), in the order first met.
  std::vector<std::pair<const EncodingRow*, std::size_t>> read_in{{&utf8_row(), 0}};
  // The encodings some of whose lines did not keep to the older encoding
  // the rest may keep to (GBK, EUC-KR).
  std::set<const EncodingRow*> beyond_older;
  for_each_line_shape(bytes, [&](std::string_view line, const Utf8Shape& shape) {
    const LineKind kind = kind_of(shape);
    const std::size_t above_ascii = shape.well_formed + shape.ill_formed;
    if (kind == LineKind::ascii || (kind == LineKind::utf8 && shape.ill_formed == 0 && main_utf8)) {
      out.text += line;
      read_in.front().second += above_ascii;
      return;
    }
    ScoredReading reading =
        kind == LineKind::utf8 && main_utf8 ? ScoredReading{.reading = decode_utf8(line)} : reader.read(line, kind);
    // The lines of one encoding are named together: GBK while all of them are.
    const EncodingRow& grown = grown_form(*reading.encoding);
    if (const EncodingRow* older = older_form(grown); older && !keeps_to(*older, line)) beyond_older.insert(&grown);
    out.text += reading.reading.text;
    out.replaced += reading.reading.replaced;
    auto it = std::ranges::find(read_in, &grown, &std::pair<const EncodingRow*, std::size_t>::first);
    if (it == read_in.end()) it = read_in.insert(read_in.end(), {&grown, 0});
    it->second += above_ascii;
  });
  const auto name = [&](const EncodingRow* row) {
    const EncodingRow* older = older_form(*row);
    return std::string(older && !beyond_older.contains(row) ? older->name : row->name);
  };
  // The encoding most of the text was read in is the file's.
  const auto most = std::ranges::max_element(read_in, {}, &std::pair<const EncodingRow*, std::size_t>::second);
  out.encoding = name(most->first);
  for (const auto& [row, count] : read_in) {
    if (count > 0 && row != most->first) out.line_encodings.push_back(name(row));
  }
  return out;
}

}  // namespace korvinta::subtitle::charset

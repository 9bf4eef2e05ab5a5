#include "subtitle/encoding/guesser.hpp"

#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "subtitle/encoding/convert.hpp"
#include "subtitle/encoding/scorer.hpp"
#include "subtitle/encoding/unicode.hpp"

namespace korvinta::subtitle::charset {
namespace {

// ICU's detector names its weak guesses too; below this it is guessing.
constexpr int32_t kLeastConfidence = 10;

// A DOS or Mac code page no detector named reads better than its usual
// relatives by this much to win.
constexpr std::size_t kRareHandicap = kReplacementWeight / 2;

const EncodingRow& gb18030_row() { return row_of(EncodingId::gb18030); }

bool is_wide(const EncodingRow& row) { return unit_size(row) > 1; }

// The encodings to compare, in the order that settles a tie.
class Candidates {
 public:
  // UTF-16 and UTF-32 are compared only for text that has them: a subtitle
  // in either has its ASCII (numbers, times, line ends) beside zero bytes,
  // while no other encoding writes a zero byte at all.
  explicit Candidates(bool wide) : wide_(wide) {}

  // The encoding and its relatives, with the handicap of a candidate (see
  // Candidate) no detector proposed, or of a rare one only related to one.
  void add(const EncodingRow& row, std::size_t handicap = 0) {
    if (is_wide(row) != wide_ || !convertible(row)) return;
    // GBK and GB18030 read alike: the reading names the one the bytes keep to.
    if (std::ranges::any_of(list_, [&](const Candidate& e) { return converter_of(*e.row) == converter_of(row); })) {
      return;
    }
    list_.push_back({.row = &row, .handicap = handicap});
    for (const EncodingId id : row.relatives) {
      const EncodingRow& relative = row_of(id);
      add(relative, relative.usual ? handicap : std::max(handicap, kRareHandicap));
    }
  }
  // The usual encodings before the rare ones, each group in the order added.
  std::vector<Candidate> ordered() && {
    std::stable_partition(list_.begin(), list_.end(), [](const Candidate& e) { return e.row->usual; });
    return std::move(list_);
  }

 private:
  bool wide_;
  std::vector<Candidate> list_;
};
// The encodings of the table the detectors name for the text: uchardet's
// answer, then ICU's guesses, most confident first.
struct Named {
  const EncodingRow* chardet = nullptr;
  std::vector<const EncodingRow*> icu;
  // ICU's most confident guess, when it is in the table.
  const EncodingRow* icu_first = nullptr;
  std::vector<const EncodingRow*> all() const {
    std::vector<const EncodingRow*> out;
    if (chardet) out.push_back(chardet);
    out.insert(out.end(), icu.begin(), icu.end());
    return out;
  }
  bool agree() const { return chardet && icu_first && converter_of(*icu_first) == converter_of(*chardet); }
};

}  // namespace

// The two detectors, opened at the first question.
class Guesser::Detectors {
 public:
  Named name(std::string_view head) {
    Named named;
    named.chardet = detected_encoding(uchardet_answer(head));
    const std::vector<std::string> answers = icu_answers(head);
    if (!answers.empty()) named.icu_first = detected_encoding(answers.front());
    for (const auto& answer : answers) {
      if (const EncodingRow* row = detected_encoding(answer)) named.icu.push_back(row);
    }
    return named;
  }

 private:
  std::string uchardet_answer(std::string_view head) {
    if (!uchardet_) uchardet_.reset(uchardet_new());
    if (!uchardet_) return {};
    uchardet_reset(uchardet_.get());
    if (uchardet_handle_data(uchardet_.get(), head.data(), head.size()) != 0) return {};
    uchardet_data_end(uchardet_.get());
    const char* name = uchardet_get_charset(uchardet_.get());
    return name ? std::string(name) : std::string();
  }

  // ICU's guesses, most confident first.
  std::vector<std::string> icu_answers(std::string_view head) {
    std::vector<std::string> names;
    UErrorCode status = U_ZERO_ERROR;
    if (!icu_) icu_.reset(ucsdet_open(&status));
    if (!icu_ || U_FAILURE(status)) return names;
    ucsdet_setText(icu_.get(), head.data(), static_cast<int32_t>(head.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(icu_.get(), &count, &status);
    if (U_FAILURE(status)) return names;
    for (int32_t i = 0; i < count; ++i) {
      if (ucsdet_getConfidence(matches[i], &status) < kLeastConfidence) break;
      if (const char* name = ucsdet_getName(matches[i], &status); U_SUCCESS(status) && name) names.emplace_back(name);
    }
    return names;
  }

  using Uchardet = std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)>;
  using IcuDetector = std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)>;
  Uchardet uchardet_{nullptr, &uchardet_delete};
  IcuDetector icu_{nullptr, &ucsdet_close};
};

namespace {

// The encodings to compare for text the detectors named `named` for, in the
// order that settles a tie.
std::vector<Candidate> candidates_for(const Named& named, bool wide, bool with_utf8, bool western, bool every) {
  Candidates candidates(wide);
  // The detectors agree: their answer comes first.
  if (named.agree()) candidates.add(*named.chardet);
  if (with_utf8) candidates.add(utf8_row());
  const auto add_western = [&] {
    for (const EncodingRow* row : usable_rows()) {
      if (row->western) candidates.add(*row);
    }
  };
  if (western) add_western();
  // Where a reading as GB18030 is as good as another, the text reads as
  // Chinese in both: a CJK encoding a detector names comes first, then
  // GB18030, then a single-byte encoding, whose reading of a few Chinese
  // characters is as plausible as any short run of letters.
  const std::vector<const EncodingRow*> all = named.all();
  for (const EncodingRow* row : all) {
    if (row->script != TextScript::single_byte) candidates.add(*row);
  }
  candidates.add(gb18030_row());
  for (const EncodingRow* row : all) candidates.add(*row);
  add_western();
  // The detectors know some encodings poorly (Hebrew with its points,
  // Korean in a few lines, the Cyrillic layouts): the readings in the
  // others tell, where they read clearly better.
  if (every) {
    for (const EncodingRow* row : usable_rows()) candidates.add(*row, kReplacementWeight);
  }
  return std::move(candidates).ordered();
}

// Readings that come within this of the best are close: the text may well
// be in either.
std::size_t close_margin(std::size_t best) { return 2 + best / 8; }
// The most close readings told.
constexpr std::size_t kMostClose = 3;
// The first lines of a long text weed out the readings that are far off,
// before the whole head is read in each.
constexpr std::size_t kQuickBytes = 2048;

// The reading of the text in the candidate's encoding and its score:
// replaced bytes and unlikely characters, and its handicap. Counted no
// further than `limit`.
std::pair<std::optional<DecodedSubtitle>, std::size_t> scored_reading(std::string_view text, const Candidate& candidate,
                                                                      std::size_t limit) {
  const EncodingRow& row = *candidate.row;
  auto reading = decode_as(whole_units(text, row), row);
  if (!reading) return {std::nullopt, SIZE_MAX};
  const std::size_t weighed = reading->replaced * kReplacementWeight + candidate.handicap;
  if (weighed >= limit) return {std::move(reading), weighed};
  const std::size_t odd = oddness(reading->text, row.script, limit - weighed);
  return {std::move(reading), weighed + odd};
}

// The candidates whose reading of the text's first lines is not far off the
// best one's.
std::vector<Candidate> not_far_off(std::string_view text, std::span<const Candidate> candidates) {
  std::vector<Candidate> kept(candidates.begin(), candidates.end());
  if (text.size() <= 2 * kQuickBytes) return kept;
  std::string_view first = text.substr(0, kQuickBytes);
  if (const std::size_t newline = first.rfind('\n'); newline != std::string_view::npos) {
    first = first.substr(0, newline + 1);
  }
  std::vector<std::size_t> scores;
  std::size_t best = SIZE_MAX;
  for (const Candidate& candidate : candidates) {
    scores.push_back(scored_reading(first, candidate, SIZE_MAX).second);
    best = std::min(best, scores.back());
  }
  kept.clear();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (scores[i] <= best * 2 + 16) kept.push_back(candidates[i]);
  }
  return kept;
}

}  // namespace

std::string_view head_of(std::string_view bytes) {
  if (bytes.size() <= kSampleBytes) return bytes;
  std::string_view head = bytes.substr(0, kSampleBytes);
  if (const size_t newline = head.rfind('\n'); newline != std::string_view::npos && newline >= kSampleBytes / 2) {
    head = head.substr(0, newline + 1);
  }
  return head;
}

std::string_view whole_units(std::string_view head, const EncodingRow& row) {
  return head.substr(0, head.size() / unit_size(row) * unit_size(row));
}

bool few_bytes_above_ascii(std::string_view text) {
  std::size_t above = 0;
  std::size_t letters = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      ++above;
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      ++letters;
    }
  }
  constexpr std::size_t kLettersPerByte = 4;
  return above * kLettersPerByte < letters;
}

Guesser::Guesser() : detectors_(std::make_unique<Detectors>()) {}
Guesser::~Guesser() = default;

std::vector<Candidate> Guesser::candidates(std::string_view text, bool every, bool with_utf8, bool wide) {
  return candidates_for(detectors_->name(text), wide, with_utf8, few_bytes_above_ascii(text), every);
}

Guess Guesser::best_reading(std::string_view text, std::span<const Candidate> candidates) {
  struct Reading {
    const EncodingRow* row;
    std::string text;
    std::size_t score;
  };
  std::vector<Reading> readings;
  std::size_t best = SIZE_MAX;
  for (const Candidate& candidate : not_far_off(text, candidates)) {
    // Counted as far as a reading could still come close to the best.
    const std::size_t limit = best == SIZE_MAX ? SIZE_MAX : best + close_margin(best) + 1;
    auto [reading, score] = scored_reading(text, candidate, limit);
    if (!reading || score >= limit) continue;
    best = std::min(best, score);
    readings.push_back({candidate.row, std::move(reading->text), score});
  }
  // The first of the best on a tie.
  const auto first_best = std::ranges::find(readings, best, &Reading::score);
  if (first_best == readings.end()) return {.encoding = &gb18030_row(), .close = {}};
  Guess guess{.encoding = first_best->row, .close = {}};
  // Others that read the text otherwise and about as well, the best first.
  std::vector<const Reading*> close;
  for (const Reading& reading : readings) {
    if (reading.score <= best + close_margin(best) && reading.text != first_best->text) close.push_back(&reading);
  }
  std::ranges::stable_sort(close, {}, &Reading::score);
  std::vector<const Reading*> told;
  for (const Reading* reading : close) {
    // Of readings alike, the first says it.
    if (std::ranges::any_of(told, [&](const Reading* other) { return other->text == reading->text; })) continue;
    if (told.size() == kMostClose) break;
    told.push_back(reading);
    guess.close.push_back(reading->row);
  }
  return guess;
}

Guess Guesser::guess(std::string_view bytes) {
  const std::string_view head = head_of(bytes);
  const bool wide = has_wide_characters(head);
  // A file whose head is mostly UTF-8 is looked at whole: a stray byte
  // anywhere in it is one of a few, or of many.
  const Utf8Shape head_shape = utf8_shape(head);
  const bool mostly_utf8 = !wide && head_shape.well_formed > head_shape.ill_formed;
  if (mostly_utf8 && few_stray_bytes(utf8_shape(bytes))) return {.encoding = &utf8_row(), .close = {}};
  const Named named = detectors_->name(head);
  // uchardet tells UTF-8 by its structure; where it says so of a file that
  // is mostly UTF-8, the stray bytes are the file's fault, not a sign of
  // another encoding.
  if (mostly_utf8 && named.chardet == &utf8_row()) return {.encoding = &utf8_row(), .close = {}};
  return best_reading(head, candidates_for(named, wide, mostly_utf8, few_bytes_above_ascii(head), true));
}

}  // namespace korvinta::subtitle::charset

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

const EncodingRow& utf8_row() { return row_of(EncodingId::utf8); }
const EncodingRow& gb18030_row() { return row_of(EncodingId::gb18030); }

bool is_wide(const EncodingRow& row) { return unit_size(row) > 1; }

// The encodings to compare, in the order that settles a tie.
class Candidates {
 public:
  // UTF-16 and UTF-32 are compared only for text that has them: a subtitle
  // in either has its ASCII (numbers, times, line ends) beside zero bytes,
  // while no other encoding writes a zero byte at all.
  explicit Candidates(bool wide) : wide_(wide) {}

  void add(const EncodingRow& row) {
    if (is_wide(row) != wide_ || !convertible(row)) return;
    // GBK and GB18030 read alike: the reading names the one the bytes keep to.
    if (std::ranges::any_of(list_, [&](const EncodingRow* e) { return converter_of(*e) == converter_of(row); })) {
      return;
    }
    list_.push_back(&row);
    for (const EncodingId relative : row.relatives) add(row_of(relative));
  }
  // The usual encodings before the rare ones, each group in the order added.
  std::vector<const EncodingRow*> ordered() && {
    std::stable_partition(list_.begin(), list_.end(), [](const EncodingRow* e) { return e->usual; });
    return std::move(list_);
  }

 private:
  bool wide_;
  std::vector<const EncodingRow*> list_;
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
std::vector<const EncodingRow*> candidates_for(const Named& named, bool wide, bool with_utf8, bool western) {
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
  return std::move(candidates).ordered();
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

std::vector<const EncodingRow*> Guesser::candidates(std::string_view text, bool with_utf8, bool wide) {
  return candidates_for(detectors_->name(text), wide, with_utf8, few_bytes_above_ascii(text));
}

Guess Guesser::best_reading(std::string_view text, std::span<const EncodingRow* const> candidates) {
  Guess best{.encoding = &gb18030_row(), .close = {}};
  std::size_t best_score = SIZE_MAX;
  for (const EncodingRow* row : candidates) {
    const auto reading = decode_as(whole_units(text, *row), *row);
    if (!reading) continue;
    const std::size_t replaced = reading->replaced * kReplacementWeight;
    if (replaced >= best_score) continue;
    const std::size_t score = replaced + oddness(reading->text, row->script, best_score - replaced);
    if (score < best_score) {
      best_score = score;
      best.encoding = row;
    }
  }
  return best;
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
  return best_reading(head, candidates_for(named, wide, mostly_utf8, few_bytes_above_ascii(head)));
}

}  // namespace korvinta::subtitle::charset

// Telling which encoding bytes without a mark are in: the encodings two
// charset detectors (uchardet, ICU's) propose, their relatives, GB18030 and
// the Western encodings of Windows are each read, and the reading the
// plausibility scorer likes best wins, with the readings that come close.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "subtitle/encoding/table.hpp"

namespace korvinta::subtitle::charset {

// The detectors and the comparison of readings look at the file's head
// only: thousands of entries of text, in far less time than reading the
// whole file takes.
inline constexpr std::size_t kSampleBytes = 64 * 1024;
// The head of the bytes, ending at a line end where one is near.
std::string_view head_of(std::string_view bytes);
// The head cut to whole code units of the encoding, so that a reading of it
// is not charged for a character the cut split.
std::string_view whole_units(std::string_view head, const EncodingRow& row);

// An encoding told, and the others whose readings come close to its own.
struct Guess {
  const EncodingRow* encoding = nullptr;
  std::vector<const EncodingRow*> close;
};

// An encoding to compare, and how much better than the others its reading
// must be to win: nothing for one a detector proposed (with its relatives,
// and those every file is read in), half a replaced byte for a DOS or Mac
// code page only related to one, a replaced byte for any other.
struct Candidate {
  const EncodingRow* row = nullptr;
  std::size_t handicap = 0;
};

// The detectors, kept for many questions (the lines of a mixed file).
class Guesser {
 public:
  Guesser();
  ~Guesser();
  Guesser(const Guesser&) = delete;
  Guesser& operator=(const Guesser&) = delete;

  // The encodings to compare for `text`, in the order that settles a tie:
  // those the detectors name for it and their relatives, GB18030, the
  // Western encodings (first where the text's bytes above ASCII are few
  // beside its letters), UTF-8 first where `with_utf8`, and with `every`
  // every other encoding of the table, the DOS and Mac code pages last;
  // UTF-16 and UTF-32 only where `wide`, and nothing else then.
  std::vector<Candidate> candidates(std::string_view text, bool every, bool with_utf8 = false, bool wide = false);
  // The reading of `text` that replaces fewest bytes and gives fewest
  // unlikely characters (the first of the candidates on a tie), and those
  // that read it otherwise and come close, the closest first.
  Guess best_reading(std::string_view text, std::span<const Candidate> candidates);
  // Which encoding bytes that carry no mark and are not UTF-8 throughout
  // are in.
  Guess guess(std::string_view bytes);

 private:
  class Detectors;
  std::unique_ptr<Detectors> detectors_;
};

// Whether the bytes above ASCII in the text are few beside its ASCII
// letters, as in Western text: there a single-byte reading comes before a
// CJK one that reads as well.
bool few_bytes_above_ascii(std::string_view text);

}  // namespace korvinta::subtitle::charset

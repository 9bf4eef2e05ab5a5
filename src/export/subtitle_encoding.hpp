// Telling the encoding of a subtitle file and decoding it, as video players
// do: a byte-order mark, else UTF-8, else a charset detector's answer read
// with ICU's converters, else GB18030.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvinta::exporter {

// Subtitle bytes as UTF-8 text, with what the decoding could not read.
struct DecodedSubtitle {
  std::string text;
  // Ill-formed or unmapped byte sequences, each written as one U+FFFD, and
  // a last odd byte of UTF-16 that was dropped.
  std::size_t replaced = 0;
  // The encoding read, as ICU names its converter: "UTF-8", "UTF-16LE",
  // "GB18030", "Big5", "Big5-HKSCS", "Shift_JIS", "EUC-JP", "windows-949",
  // "windows-1252", …
  std::string encoding;
};

// The rules, first that applies:
// 1. a UTF-8 mark: the rest as UTF-8; UTF-16 marks: the rest as UTF-16;
// 2. well-formed UTF-8: the bytes unchanged;
// 3. UTF-8 but for ill-formed bytes fewer than one in a hundred of its
//    bytes above ASCII: UTF-8, each ill-formed sequence as U+FFFD;
// 4. the encoding two detectors (uchardet, ICU's) name, or among the
//    encodings they name and GB18030 the one whose reading of the file's
//    head replaces fewest bytes and gives fewest characters unlikely in a
//    subtitle (see oddness);
// 5. nothing placed: GB18030.
// Given the bytes to keep, well-formed UTF-8 is answered without a copy.
DecodedSubtitle decode_subtitle(std::string&& bytes);
DecodedSubtitle decode_subtitle(std::string_view bytes);

// UTF-16 (without its mark) as UTF-8; a last odd byte is dropped, unpaired
// surrogates become U+FFFD.
std::string decode_utf16_text(std::string_view bytes, bool big_endian);

// The kinds of text an encoding writes, for telling a right reading from a
// wrong one.
enum class TextScript { chinese, japanese, korean, single_byte, unicode };

// How unlikely a reading in an encoding of `script` is as a subtitle: one
// for each control character, unassigned code point, symbol, Han character
// outside the frequent sets of GB2312, Big5 and JIS X 0208 (every Han
// character in Korean), kana outside Japanese, Hangul outside Korean or
// outside KS X 1001, half-width katakana, letter of another script in a CJK
// reading, and letter above ASCII in a run of three or more in a Latin
// reading of a single-byte encoding; ten (as much as a replaced byte) for
// each private-use character. Each misreading of one CJK encoding as
// another, or of UTF-8 as a single-byte encoding, gives many.
std::size_t oddness(std::string_view utf8, TextScript script);

}  // namespace korvinta::exporter

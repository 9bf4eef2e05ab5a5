// Telling the encoding of a subtitle file and decoding it, as video players
// do: a byte-order mark, else UTF-8, else a charset detector's answer read
// with ICU's converters, else GB18030; and writing text back in the form a
// file was read in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::subtitle {

// Subtitle bytes as UTF-8 text, with what the decoding could not read.
struct DecodedSubtitle {
  std::string text;
  // Ill-formed or unmapped byte sequences, each written as one U+FFFD, and
  // a last odd byte of UTF-16 that was dropped.
  std::size_t replaced = 0;
  // The encoding read, as ICU names its converter: "UTF-8", "UTF-16LE",
  // "UTF-32BE", "GB18030", "Big5", "Big5-HKSCS", "Shift_JIS", "EUC-JP",
  // "windows-949", "windows-1252", …, or "GBK" and "EUC-KR" for a file of
  // GB18030 or cp949 that keeps to the codes of these older encodings; for a
  // file whose lines were read in several encodings, the one most of its
  // text was read in.
  std::string encoding;
  // The other encodings some lines were read in (a file joined from files
  // of different encodings), in the order first met.
  std::vector<std::string> line_encodings;
  // The bytes began with a byte-order mark.
  bool bom = false;
};

// The rules, first that applies:
// 1. a UTF-8 mark: the rest as UTF-8; UTF-32 and UTF-16 marks: the rest as
//    UTF-32 or UTF-16;
// 2. well-formed UTF-8: the bytes unchanged;
// 3. an eighth or more of the text above ASCII in lines of UTF-8 (a line
//    whose bytes above ASCII are well-formed but for an eighth or fewer is
//    one, stray bytes and all): line by line. The other lines read in the
//    encoding that the detectors and the readings (as in 5) tell for them
//    together; a line that reads unlikely in it in the best of the
//    encodings named for it alone or for them together where that reads
//    plausibly (a damaged line keeps its U+FFFD), and a line as UTF-8
//    where that reads better. Where the UTF-8 lines hold most of the
//    text, they read as UTF-8 (each ill-formed sequence as U+FFFD), and
//    fewer than four bytes above ASCII outside them are stray bytes of a
//    UTF-8 file; where they do not, they read as UTF-8 only where that reads
//    better than that encoding;
// 4. UTF-8 but for ill-formed bytes fewer than one in a hundred of its
//    bytes above ASCII: UTF-8, each ill-formed sequence as U+FFFD;
// 5. among the encodings two detectors (uchardet, ICU's) name, their
//    relatives (Latin-2 beside windows-1250, KOI8-U beside KOI8-R, …),
//    GB18030 and the Western encodings of Windows with Latin-9 and Latin-2,
//    the one whose reading of the file's head replaces fewest bytes and
//    gives fewest characters unlikely in a subtitle (see oddness); of equals
//    the one the detectors agree on, then for text whose bytes above ASCII
//    are few beside its letters windows-1252 and its relatives, then a CJK
//    encoding;
// 6. nothing placed: GB18030.
// Given the bytes to keep, well-formed UTF-8 is answered without a copy.
DecodedSubtitle decode_subtitle(std::string&& bytes);
DecodedSubtitle decode_subtitle(std::string_view bytes);

// The bytes read in an encoding of subtitle_encoding_choices, past its mark
// where they begin with it (each ill-formed sequence as U+FFFD); nothing for
// an encoding not among them.
std::optional<DecodedSubtitle> decode_subtitle_as(std::string_view bytes, std::string_view encoding);
bool is_subtitle_encoding_choice(std::string_view encoding);

// An encoding a file can be read in by choice: its name (as
// DecodedSubtitle::encoding), whether the file likely is in it, and the
// first lines above ASCII of the file's head read in it.
struct EncodingChoice {
  std::string encoding;
  bool likely = false;
  std::string sample;
  bool operator==(const EncodingChoice&) const = default;
};
// Every encoding a file can be read in: the likely ones first (read without
// a replaced byte, the most plausible first, a few at most), then the rest
// in their usual order.
std::vector<EncodingChoice> subtitle_encoding_choices(std::string_view bytes);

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
// reading of a single-byte encoding; for each change of case inside a word
// at a letter above ASCII; for each CJK character alone beside a Latin word;
// for each quote that opens a word of a script other than Latin; in a
// single-byte reading, for each letter of another script or symbol right
// beside an ASCII letter, and for each letter above ASCII outside the one
// language most of them belong to; ten (as much as a replaced byte) for
// each C1 control and private-use character. Each misreading of one CJK
// encoding as another, of UTF-8 as a single-byte encoding, of CJK text as
// Greek or Cyrillic letters, of Western text as a CJK encoding, or of one
// European encoding as its relative, gives many.
std::size_t oddness(std::string_view utf8, TextScript script);

// The byte-order mark of an encoding of Unicode ("UTF-8", "UTF-16LE", …);
// empty for any other.
std::string_view byte_order_mark(std::string_view encoding);

// How a file ends its lines.
enum class LineEnd { lf, crlf, cr };

// What ends a line of that kind: "\n", "\r\n" or "\r".
std::string_view line_end_text(LineEnd end);
// The text with every line end (LF, CR LF, CR) written as `end`.
std::string with_line_ends(std::string_view text, std::string_view end);

// The form a subtitle file is written in, which a save over it keeps.
struct SubtitleFormat {
  // An ICU converter name, as DecodedSubtitle::encoding.
  std::string encoding = "UTF-8";
  // A byte-order mark first (UTF-8, UTF-16 and UTF-32 only).
  bool bom = false;
  LineEnd line_end = LineEnd::lf;
  // Encodings of lines read otherwise (see DecodedSubtitle::line_encodings):
  // no single encoding writes the file as it was.
  std::vector<std::string> line_encodings;
  bool operator==(const SubtitleFormat&) const = default;
};

// The form of a file from its reading: its encoding and mark, and the line
// end most of its lines end with (LF where none does).
SubtitleFormat subtitle_format(const DecodedSubtitle& decoded);

// The UTF-8 text in the form: the mark, every line end (LF, CR LF or CR) as
// the form's (an LF form leaves the text as it is), and the encoding. Nothing
// when a character has no code in the encoding (U+FFFD of a lossy reading
// included; a character only GB18030 or cp949 writes, in GBK or EUC-KR), or
// when the form has lines of several encodings: no bytes would read back as
// the text.
std::optional<std::string> encode_subtitle(std::string_view utf8, const SubtitleFormat& format);

}  // namespace korvinta::subtitle

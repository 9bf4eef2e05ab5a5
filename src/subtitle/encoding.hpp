// Telling the encoding of a subtitle file and decoding it, as video players
// do: a byte-order mark, else UTF-8, else a charset detector's answer read
// with ICU's converters (glibc's iconv where ICU has none), else GB18030;
// and writing text back in the form a file was read in. The parts live in
// subtitle/encoding/: the table of encodings, the conversion, the
// plausibility scorer, the guesser, the reader of mixed files and the line
// ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle/encoding/line_ends.hpp"

namespace korvinta::subtitle {

// Subtitle bytes as UTF-8 text, with what the decoding could not read.
struct DecodedSubtitle {
  std::string text;
  // Ill-formed or unmapped byte sequences, each written as one U+FFFD, and
  // the bytes of UTF-16 or UTF-32 after its last whole code unit, which are
  // left out.
  std::size_t replaced = 0;
  // The encoding read, as the table of encodings names it: "UTF-8", "UTF-16LE",
  // "UTF-32BE", "GB18030", "Big5", "Big5-HKSCS", "Shift_JIS", "EUC-JP",
  // "windows-949", "windows-1252", …, or "GBK" and "EUC-KR" for a file of
  // GB18030 or cp949 that keeps to the codes of these older encodings; for a
  // file whose lines were read in several encodings, the one most of its
  // text was read in.
  std::string encoding;
  // The other encodings some lines were read in (a file joined from files
  // of different encodings), in the order first met.
  std::vector<std::string> line_encodings;
  // Encodings that read the bytes otherwise and about as plausibly, the
  // closest first: the file may well be in one of them.
  std::vector<std::string> close_encodings;
  // The bytes began with a byte-order mark.
  bool bom = false;
};

// The rules, first that applies:
// 1. a UTF-8 mark: the rest as UTF-8; UTF-32 and UTF-16 marks: the rest as
//    UTF-32 or UTF-16;
// 2. zero bytes where UTF-16 or UTF-32 writes them beside ASCII: that
//    encoding (encoding/unicode.hpp);
// 3. well-formed UTF-8: the bytes unchanged;
// 4. an eighth or more of the text above ASCII in lines of UTF-8: line by
//    line (encoding/mixed.hpp);
// 5. UTF-8 but for ill-formed bytes fewer than one in a hundred of its
//    bytes above ASCII: UTF-8, each ill-formed sequence as U+FFFD;
// 6. among the encodings two detectors (uchardet, ICU's) name, their
//    relatives (Latin-2 beside windows-1250, KOI8-U beside KOI8-R, …),
//    GB18030 and the Western encodings of Windows with Latin-9 and Latin-2,
//    the one whose reading of the file's head replaces fewest bytes and
//    gives fewest characters unlikely in a subtitle (encoding/scorer.hpp);
//    of equals the one the detectors agree on, then for text whose bytes
//    above ASCII are few beside its letters windows-1252 and its relatives,
//    then a CJK encoding (encoding/guesser.hpp);
// 7. nothing placed: GB18030.
// Bytes of UTF-16 or UTF-32 after the last whole code unit are counted as
// replaced and left out of the text.
// Given the bytes to keep, well-formed UTF-8 is answered without a copy.
DecodedSubtitle decode_subtitle(std::string&& bytes);
DecodedSubtitle decode_subtitle(std::string_view bytes);

// The bytes read in an encoding of subtitle_encoding_choices, past its mark
// where they begin with it (each ill-formed sequence as U+FFFD); nothing for
// an encoding not among them.
std::optional<DecodedSubtitle> decode_subtitle_as(std::string_view bytes, std::string_view encoding);
bool is_subtitle_encoding_choice(std::string_view encoding);
// The Chinese name of an encoding of the choices: "西欧（Windows-1252）"; the
// name itself for any other.
std::string subtitle_encoding_label(std::string_view encoding);

// An encoding a file can be read in by choice: its name (as
// DecodedSubtitle::encoding), whether the file likely is in it, and the
// first lines above ASCII of the file's head read in it.
struct EncodingChoice {
  std::string encoding;
  // Its name in Chinese: "西欧（Windows-1252）".
  std::string label;
  bool likely = false;
  std::string sample;
  bool operator==(const EncodingChoice&) const = default;
};
// Every encoding a file can be read in: the likely ones first (the one
// decode_subtitle tells and those it finds close, then others read without
// a replaced byte, the most plausible first, a few at most), then the rest
// in their usual order.
std::vector<EncodingChoice> subtitle_encoding_choices(std::string_view bytes);

// The byte-order mark of an encoding of Unicode ("UTF-8", "UTF-16LE", …);
// empty for any other.
std::string_view byte_order_mark(std::string_view encoding);

// The form a subtitle file is written in, which a save over it keeps.
struct SubtitleFormat {
  // The encoding's name, as DecodedSubtitle::encoding.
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

// The UTF-8 text in the form: its mark, every line end (LF, CR LF or CR)
// written as `line_ends` (nothing: each as it stands), in its encoding.
// Nothing when a character has no code in the encoding (U+FFFD of a lossy
// reading included; a character only GB18030 or cp949 writes, in GBK or
// EUC-KR), or when the form has lines of several encodings: no bytes would
// read back as the text.
std::optional<std::string> encode_subtitle(std::string_view utf8, const SubtitleFormat& format,
                                           std::optional<LineEnd> line_ends);
// The same with every line end written as the form's.
std::optional<std::string> encode_subtitle(std::string_view utf8, const SubtitleFormat& format);

}  // namespace korvinta::subtitle

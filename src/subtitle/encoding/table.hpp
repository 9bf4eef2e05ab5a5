// The encodings subtitle files are read and written in, one row each: how
// the program and the detectors name it, its converter, the kind of text it
// writes, the encodings it is told apart from poorly, the older encoding
// it holds, its place in the menu and its name in Chinese.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvinta::subtitle::charset {

// The kinds of text an encoding writes, for telling a right reading from a
// wrong one.
enum class TextScript { chinese, japanese, korean, single_byte, unicode };

// The rows of the table, in its order (the menu's).
enum class EncodingId : std::uint8_t {
  utf8,
  gb18030,
  gbk,
  big5,
  big5_hkscs,
  shift_jis,
  euc_jp,
  euc_kr,
  windows_949,
  windows_1252,
  iso_8859_15,
  windows_1250,
  iso_8859_2,
  windows_1251,
  koi8_r,
  koi8_u,
  iso_8859_5,
  ibm_866,
  windows_1253,
  iso_8859_7,
  windows_1254,
  windows_1257,
  iso_8859_13,
  windows_1255,
  iso_8859_8,
  windows_1256,
  iso_8859_6,
  windows_1258,
  windows_874,
  iso_8859_3,
  iso_8859_4,
  iso_8859_10,
  iso_8859_16,
  ibm_852,
  ibm_855,
  mac_central_european,
  mac_cyrillic,
  utf16le,
  utf16be,
  utf32le,
  utf32be,
};

struct EncodingRow {
  EncodingId id;
  // The name the program gives it (DecodedSubtitle::encoding, the page's),
  // which is its converter's in ICU (and in glibc's iconv, where ICU has
  // none); an older encoding is read and written by the converter of the
  // one that grew out of it (`superset`).
  std::string_view name;
  TextScript script;
  // Its name in the menu: "西欧（Windows-1252）", the name where no short
  // name is given.
  std::string_view language;
  std::string_view short_name = {};
  // The detectors' other names for it, upper-case.
  std::span<const std::string_view> aliases;
  // Encodings that write its languages' letters at other codes, or a few
  // more: a file a detector names it for is as likely in one of them.
  std::span<const EncodingId> relatives;
  // The encoding that grew out of this one, whose converter reads and
  // writes it, and whether bytes keep to this one's codes.
  std::optional<EncodingId> superset;
  bool (*keeps_to)(std::string_view bytes) = nullptr;
  // Subtitle files are written in it; a detector's rarer answers (DOS and
  // Mac code pages) win only by reading better.
  bool usual = true;
  // Windows saves Western, Central European and Turkish text in it (or in
  // its Latin-9 and Latin-2 cousins): every file that is not UTF-16 or
  // UTF-32 is read in it too.
  bool western = false;
};

// Every row, in the menu's order.
std::span<const EncodingRow> encoding_rows();
const EncodingRow& row_of(EncodingId id);
inline const EncodingRow& utf8_row() { return row_of(EncodingId::utf8); }

// Whether the program can read and write the encoding: ICU or iconv has a
// converter for it both ways. An encoding that neither has is neither
// offered nor guessed.
bool convertible(const EncodingRow& row);
// The rows that are, in order.
std::span<const EncodingRow* const> usable_rows();

// The row the program names `name`, when it can convert it.
const EncodingRow* find_encoding(std::string_view name);
// The row a detector's answer names (any case, or one of its aliases).
const EncodingRow* detected_encoding(std::string_view detector_name);

// The converter that reads and writes the row's encoding.
std::string_view converter_of(const EncodingRow& row);
// "西欧（Windows-1252）".
std::string encoding_label(const EncodingRow& row);

// The encoding whose converter reads the row's (GB18030 for GBK), and the
// older encoding the row's grew out of (GBK for GB18030), if any.
const EncodingRow& grown_form(const EncodingRow& row);
const EncodingRow* older_form(const EncodingRow& row);

// The name of the encoding bytes read with the converter of `row` are in:
// the older encoding where they keep to its codes (a GB18030 file that
// keeps to GBK is GBK), else the one that grew out of it.
const EncodingRow& seen_encoding(const EncodingRow& row, std::string_view bytes);
// Whether bytes written with the row's converter keep to its codes.
bool keeps_to(const EncodingRow& row, std::string_view bytes);

// UTF-16 or UTF-32: code units of two or four bytes.
std::size_t unit_size(const EncodingRow& row);

}  // namespace korvinta::subtitle::charset

/*
 * Holds the fixed table of encodings, indexed by id, and answers questions about its rows: lookups
 * by the program's name or a detector's, a row's converter and menu label, and whether bytes read
 * as GB18030 or windows-949 keep to GBK or EUC-KR. Which rows are usable is decided once, on the
 * first call that needs it, by opening each row's converter. find_encoding, detected_encoding and
 * usable_rows see only usable rows; row_of, older_form and the rest read the whole table.
 */
#include "subtitle/encoding/table.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.hpp"
#include "subtitle/encoding/convert.hpp"
#include "subtitle/encoding/unicode.hpp"

namespace korvinta::subtitle::charset {
namespace {

using enum EncodingId;
using S = TextScript;

// Calls `pair` with the lead and trail byte of every two-byte character of
// a double-byte encoding (ASCII single); answers false as soon as it does.
// A GB18030 lead byte followed by a digit begins a four-byte character,
// which `pair` is asked about with the digit as its trail.
template <typename Pair>
bool all_pairs(std::string_view bytes, Pair&& pair) {
  // The walk starts on a character boundary and keeps to one: a byte below 80 is a whole
  // character, and a lead byte is always taken with the byte after it, so a trail in the ASCII
  // range is never read as a lead.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes are eight single characters, so skipping them stays on a boundary; the
    // size check keeps eight_ascii from reading past the end.
    if (size - i >= 8 && eight_ascii(data + i)) {
      i += 8;
      continue;
    }
    // A lead byte that is the last byte has no trail to judge and is passed over, so bytes cut
    // after a lead still keep to the encoding.
    if (data[i] < 0x80 || i + 1 == size) {
      ++i;
      continue;
    }
    if (!pair(data[i], data[i + 1])) return false;
    i += 2;
  }
  return true;
}

// GBK has no four-byte characters, whose second byte is a digit.
bool within_gbk(std::string_view bytes) {
  // Only the trail is judged: a pair whose second byte is 30 to 39, as in 81 30, fails and makes
  // the bytes GB18030, while a pair such as B0 A1 passes.
  return all_pairs(bytes, [](unsigned char, unsigned char trail) { return trail < 0x30 || trail > 0x39; });
}

// EUC-KR writes both bytes of a character from A1 up; cp949 (UHC) adds
// syllables with trail bytes from 41.
bool within_euc_kr(std::string_view bytes) {
  // A UHC pair such as 81 41 fails, so bytes holding one are windows-949 and not EUC-KR; a pair
  // such as B0 A1 passes.
  return all_pairs(bytes, [](unsigned char lead, unsigned char trail) { return lead >= 0xA1 && trail >= 0xA1; });
}

// The arrays live at namespace scope for the whole run, so the spans the rows keep never dangle.
template <typename T, std::size_t N>
constexpr std::span<const T> list(const std::array<T, N>& items) {
  return items;
}
using Names = std::string_view;

constexpr std::array<Names, 3> kGbkAliases{"GB2312", "EUC-CN", "CP936"};
constexpr std::array<Names, 1> kBig5Aliases{"CP950"};
constexpr std::array<Names, 2> kShiftJisAliases{"WINDOWS-31J", "CP932"};
constexpr std::array<Names, 2> kCp949Aliases{"UHC", "CP949"};
// Files labelled Latin-1 are written in its Windows superset; so are
// Latin-5's in windows-1254, and Thai in windows-874.
constexpr std::array<Names, 1> kLatin1Aliases{"ISO-8859-1"};
constexpr std::array<Names, 1> kLatin5Aliases{"ISO-8859-9"};
constexpr std::array<Names, 2> kThaiAliases{"TIS-620", "ISO-8859-11"};
constexpr std::array<Names, 1> kHebrewAliases{"ISO-8859-8-I"};
constexpr std::array<Names, 1> kIbm852Aliases{"IBM852"};
constexpr std::array<Names, 1> kIbm855Aliases{"IBM855"};
constexpr std::array<Names, 1> kIbm866Aliases{"IBM866"};
constexpr std::array<Names, 1> kMacCentralAliases{"MAC-CENTRALEUROPE"};
constexpr std::array<Names, 1> kMacCyrillicAliases{"MAC-CYRILLIC"};

// The families of encodings that write the same languages' letters at other
// codes: the detectors tell them apart poorly, so a file named for one is
// read in all (an encoding's own family holds it too).
constexpr std::array kCjk{gb18030, gbk, big5, big5_hkscs, shift_jis, euc_jp, euc_kr, windows_949};
constexpr std::array kWestern{windows_1252, iso_8859_15};
constexpr std::array kCentral{windows_1250, iso_8859_2, iso_8859_16, ibm_852, mac_central_european};
// ISO-8859-4 and -10 sit in kBaltic and take it as their relatives; rows without a family, such as
// windows-1254, keep an empty span.
constexpr std::array kBaltic{windows_1257, iso_8859_13, iso_8859_4, iso_8859_10};
constexpr std::array kCyrillic{windows_1251, koi8_r, koi8_u, iso_8859_5, ibm_866, mac_cyrillic, ibm_855};
constexpr std::array kGreek{windows_1253, iso_8859_7};
constexpr std::array kHebrew{windows_1255, iso_8859_8};
constexpr std::array kArabic{windows_1256, iso_8859_6};

// The rows, in the menu's order: the encodings of Unicode and of Chinese
// first, the rest by how often subtitle files come in them.
constexpr EncodingRow kRows[] = {
    // clang-format off
    {.id = utf8, .name = "UTF-8", .script = S::unicode, .language = "Unicode"},
    {.id = gb18030, .name = "GB18030", .script = S::chinese, .language = "简体中文", .relatives = list(kCjk)},
    // ICU's own table for GBK maps a few characters otherwise (GBK's A1AA is
    // U+2015 there, U+2014 in GB18030): GB18030's converter reads it.
    {.id = gbk, .name = "GBK", .script = S::chinese, .language = "简体中文", .aliases = list(kGbkAliases), .relatives = list(kCjk), .superset = gb18030, .keeps_to = within_gbk},
    {.id = big5, .name = "Big5", .script = S::chinese, .language = "繁体中文", .aliases = list(kBig5Aliases), .relatives = list(kCjk)},
    {.id = big5_hkscs, .name = "Big5-HKSCS", .script = S::chinese, .language = "繁体中文，香港", .relatives = list(kCjk)},
    {.id = shift_jis, .name = "Shift_JIS", .script = S::japanese, .language = "日文", .aliases = list(kShiftJisAliases), .relatives = list(kCjk)},
    {.id = euc_jp, .name = "EUC-JP", .script = S::japanese, .language = "日文", .relatives = list(kCjk)},
    {.id = euc_kr, .name = "EUC-KR", .script = S::korean, .language = "韩文", .relatives = list(kCjk), .superset = windows_949, .keeps_to = within_euc_kr},
    {.id = windows_949, .name = "windows-949", .script = S::korean, .language = "韩文", .short_name = "CP949", .aliases = list(kCp949Aliases), .relatives = list(kCjk)},
    {.id = windows_1252, .name = "windows-1252", .script = S::single_byte, .language = "西欧", .short_name = "Windows-1252", .aliases = list(kLatin1Aliases), .relatives = list(kWestern), .western = true},
    {.id = iso_8859_15, .name = "ISO-8859-15", .script = S::single_byte, .language = "西欧", .relatives = list(kWestern), .western = true},
    {.id = windows_1250, .name = "windows-1250", .script = S::single_byte, .language = "中欧", .short_name = "Windows-1250", .relatives = list(kCentral), .western = true},
    {.id = iso_8859_2, .name = "ISO-8859-2", .script = S::single_byte, .language = "中欧", .relatives = list(kCentral), .western = true},
    {.id = windows_1251, .name = "windows-1251", .script = S::single_byte, .language = "西里尔文", .short_name = "Windows-1251", .relatives = list(kCyrillic)},
    {.id = koi8_r, .name = "KOI8-R", .script = S::single_byte, .language = "俄文", .relatives = list(kCyrillic)},
    {.id = koi8_u, .name = "KOI8-U", .script = S::single_byte, .language = "乌克兰文", .relatives = list(kCyrillic)},
    {.id = iso_8859_5, .name = "ISO-8859-5", .script = S::single_byte, .language = "西里尔文", .relatives = list(kCyrillic)},
    {.id = ibm_866, .name = "ibm-866", .script = S::single_byte, .language = "西里尔文", .short_name = "DOS 866", .aliases = list(kIbm866Aliases), .relatives = list(kCyrillic), .usual = false},
    {.id = windows_1253, .name = "windows-1253", .script = S::single_byte, .language = "希腊文", .short_name = "Windows-1253", .relatives = list(kGreek)},
    {.id = iso_8859_7, .name = "ISO-8859-7", .script = S::single_byte, .language = "希腊文", .relatives = list(kGreek)},
    {.id = windows_1254, .name = "windows-1254", .script = S::single_byte, .language = "土耳其文", .short_name = "Windows-1254", .aliases = list(kLatin5Aliases), .western = true},
    {.id = windows_1257, .name = "windows-1257", .script = S::single_byte, .language = "波罗的海文", .short_name = "Windows-1257", .relatives = list(kBaltic)},
    {.id = iso_8859_13, .name = "ISO-8859-13", .script = S::single_byte, .language = "波罗的海文", .relatives = list(kBaltic)},
    {.id = windows_1255, .name = "windows-1255", .script = S::single_byte, .language = "希伯来文", .short_name = "Windows-1255", .relatives = list(kHebrew)},
    {.id = iso_8859_8, .name = "ISO-8859-8", .script = S::single_byte, .language = "希伯来文", .aliases = list(kHebrewAliases), .relatives = list(kHebrew)},
    {.id = windows_1256, .name = "windows-1256", .script = S::single_byte, .language = "阿拉伯文", .short_name = "Windows-1256", .relatives = list(kArabic)},
    {.id = iso_8859_6, .name = "ISO-8859-6", .script = S::single_byte, .language = "阿拉伯文", .relatives = list(kArabic)},
    {.id = windows_1258, .name = "windows-1258", .script = S::single_byte, .language = "越南文", .short_name = "Windows-1258"},
    {.id = windows_874, .name = "windows-874", .script = S::single_byte, .language = "泰文", .short_name = "Windows-874", .aliases = list(kThaiAliases)},
    {.id = iso_8859_3, .name = "ISO-8859-3", .script = S::single_byte, .language = "南欧"},
    {.id = iso_8859_4, .name = "ISO-8859-4", .script = S::single_byte, .language = "北欧", .relatives = list(kBaltic)},
    {.id = iso_8859_10, .name = "ISO-8859-10", .script = S::single_byte, .language = "北欧", .relatives = list(kBaltic)},
    {.id = iso_8859_16, .name = "ISO-8859-16", .script = S::single_byte, .language = "东南欧", .relatives = list(kCentral)},
    {.id = ibm_852, .name = "ibm-852", .script = S::single_byte, .language = "中欧", .short_name = "DOS 852", .aliases = list(kIbm852Aliases), .relatives = list(kCentral), .usual = false},
    {.id = ibm_855, .name = "ibm-855", .script = S::single_byte, .language = "西里尔文", .short_name = "DOS 855", .aliases = list(kIbm855Aliases), .relatives = list(kCyrillic), .usual = false},
    {.id = mac_central_european, .name = "x-mac-centraleurroman", .script = S::single_byte, .language = "中欧", .short_name = "Mac", .aliases = list(kMacCentralAliases), .relatives = list(kCentral), .usual = false},
    {.id = mac_cyrillic, .name = "x-mac-cyrillic", .script = S::single_byte, .language = "西里尔文", .short_name = "Mac", .aliases = list(kMacCyrillicAliases), .relatives = list(kCyrillic), .usual = false},
    {.id = utf16le, .name = "UTF-16LE", .script = S::unicode, .language = "Unicode"},
    {.id = utf16be, .name = "UTF-16BE", .script = S::unicode, .language = "Unicode"},
    {.id = utf32le, .name = "UTF-32LE", .script = S::unicode, .language = "Unicode"},
    {.id = utf32be, .name = "UTF-32BE", .script = S::unicode, .language = "Unicode"},
    // clang-format on
};

// row_of indexes kRows by id, so a row placed out of the enum's order would make it return the
// wrong row; this check fails the build instead.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "each row stands at its id");

// Which rows a converter opens for both ways, asked once.
struct Usable {
  std::array<bool, std::size(kRows)> convertible{};
  std::vector<const EncodingRow*> rows;
  // Runs once, from usable(). rows keeps pointers into kRows, which has static storage, in table
  // order, so usable_rows follows the menu.
  Usable() {
    for (const EncodingRow& row : kRows) {
      // UTF-8 and UTF-16 are decoded by decode_utf8 and decode_utf16, so they need no converter;
      // UTF-32 still needs one.
      const bool by_hand = row.id == utf8 || row.id == utf16le || row.id == utf16be;
      // A row with a superset is tried with the superset's converter, so GBK is usable whenever
      // GB18030's converter opens.
      convertible[static_cast<std::size_t>(row.id)] = by_hand || Converter::open(converter_of(row)).has_value();
      if (convertible[static_cast<std::size_t>(row.id)]) rows.push_back(&row);
    }
  }
};

const Usable& usable() {
  // A function-local static, built on the first call (thread-safely by the language's rules): each
  // converter is opened only that once.
  static const Usable table;
  return table;
}

}  // namespace

std::span<const EncodingRow> encoding_rows() { return kRows; }

// The id must be one of EncodingId's values; the check above makes it the row's index.
const EncodingRow& row_of(EncodingId id) { return kRows[static_cast<std::size_t>(id)]; }

bool convertible(const EncodingRow& row) { return usable().convertible[static_cast<std::size_t>(row.id)]; }

std::span<const EncodingRow* const> usable_rows() { return usable().rows; }

// Exact, case-sensitive match in menu order; a name whose converter did not open gives nullptr.
const EncodingRow* find_encoding(std::string_view name) {
  for (const EncodingRow* row : usable_rows()) {
    if (row->name == name) return row;
  }
  return nullptr;
}

// Ignores ASCII case, and takes the first usable row in menu order whose name or alias matches:
// "cp936" finds GBK through its alias. An unknown or unconvertible name gives nullptr.
const EncodingRow* detected_encoding(std::string_view detector_name) {
  for (const EncodingRow* row : usable_rows()) {
    if (common::ascii_iequals(row->name, detector_name) ||
        std::ranges::any_of(row->aliases,
                            [&](std::string_view alias) { return common::ascii_iequals(alias, detector_name); })) {
      return row;
    }
  }
  return nullptr;
}

// GBK gives "GB18030" and EUC-KR "windows-949"; every other row is its own converter.
std::string_view converter_of(const EncodingRow& row) { return row.superset ? row_of(*row.superset).name : row.name; }

// Without a short name the row's name stands in: GB18030 gives "简体中文（GB18030）", with full-width
// parentheses.
std::string encoding_label(const EncodingRow& row) {
  const std::string_view short_name = row.short_name.empty() ? row.name : row.short_name;
  return std::string(row.language) + "（" + std::string(short_name) + "）";
}

bool keeps_to(const EncodingRow& row, std::string_view bytes) { return row.keeps_to == nullptr || row.keeps_to(bytes); }

const EncodingRow& grown_form(const EncodingRow& row) { return row.superset ? row_of(*row.superset) : row; }

// Scans every row, usable or not: GB18030 gives GBK, windows-949 gives EUC-KR, any other row
// nullptr.
const EncodingRow* older_form(const EncodingRow& row) {
  for (const EncodingRow& other : kRows) {
    if (other.superset == row.id) return &other;
  }
  return nullptr;
}

// Traced for GBK: the grown form is GB18030, whose older form is GBK; bytes holding a pair such as
// 81 30 fail GBK's check and give GB18030, bytes that pass give GBK. A row with no older form,
// such as Big5, comes back as it is.
const EncodingRow& seen_encoding(const EncodingRow& row, std::string_view bytes) {
  const EncodingRow& grown = grown_form(row);
  const EncodingRow* older = older_form(grown);
  if (!older) return row;
  return keeps_to(*older, bytes) ? *older : grown;
}

// UTF-8 and the double-byte encodings write characters of varying length, so like the single-byte
// ones they step by one byte.
std::size_t unit_size(const EncodingRow& row) {
  switch (row.id) {
    case utf16le:
    case utf16be: return 2;
    case utf32le:
    case utf32be: return 4;
    default: return 1;
  }
}

}  // namespace korvinta::subtitle::charset

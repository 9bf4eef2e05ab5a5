// The forms of Unicode a subtitle file comes in: their byte-order marks,
// UTF-8 read as it stands (and how much of a text is UTF-8), UTF-16 read by
// hand, and UTF-16 and UTF-32 without a mark told by their zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "subtitle/encoding.hpp"
#include "subtitle/encoding/table.hpp"

namespace korvinta::subtitle::charset {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether the eight bytes at `p` are all ASCII: most bytes of a subtitle
// file are its numbers and times, and are skipped eight at a time.
inline bool eight_ascii(const unsigned char* p) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  return (word & kHighBits) == 0;
}

// The byte-order mark of a form of Unicode; empty for any other encoding.
std::string_view mark_of(EncodingId id);

// Well-formed sequences kept, each ill-formed one as U+FFFD.
DecodedSubtitle decode_utf8(std::string_view bytes);
// UTF-16 without its mark: unpaired surrogates as U+FFFD. A last odd byte
// is no character: it is counted as replaced, and left out of the text.
DecodedSubtitle decode_utf16(std::string_view bytes, bool big_endian);

// How much of the text above ASCII is well-formed UTF-8: its bytes inside
// well-formed sequences and outside them.
struct Utf8Shape {
  std::size_t well_formed = 0;
  std::size_t ill_formed = 0;
};
// The shape of the bytes. With `stray_parts`, the scan stops where more than
// one byte in that many above ASCII is ill-formed whatever follows, and the
// bytes after that point count as ill-formed unread (a line of another
// encoding is seen for one after a few characters).
Utf8Shape utf8_shape(std::string_view bytes, std::optional<std::size_t> stray_parts = std::nullopt);
// A UTF-8 file with a few stray bytes: a byte of another encoding pasted in,
// a file cut in the middle of a character. In text of any other encoding
// only a few byte pairs happen to form UTF-8 sequences.
bool few_stray_bytes(const Utf8Shape& shape);

// UTF-16 or UTF-32 without a mark, told by where its zero bytes stand: a
// subtitle's numbers, times and line ends are ASCII, each beside one zero
// byte in UTF-16 and three in UTF-32, at the same place of every code unit,
// while no other encoding writes a zero byte at all. Nothing for bytes
// without that pattern.
std::optional<EncodingId> unmarked_wide_form(std::string_view head);

// Whether a zero byte stands in at least one of every sixteen bytes: UTF-16
// or UTF-32 of any pattern.
bool has_wide_characters(std::string_view head);

}  // namespace korvinta::subtitle::charset

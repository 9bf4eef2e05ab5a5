/*
 * Turns UTF-8 and UTF-16 bytes into UTF-8 text without a converter, measures how much of the bytes
 * above ASCII is well-formed UTF-8, and guesses an unmarked UTF-16 or UTF-32 from where its zero
 * bytes fall. Each decoder counts its replaced sequences beside the text and takes its encoding
 * name from the table's row.
 */
#include "subtitle/encoding/unicode.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace korvinta::subtitle::charset {

std::string_view mark_of(EncodingId id) {
  switch (id) {
    case EncodingId::utf8: return "\xEF\xBB\xBF";
    case EncodingId::utf16le: return "\xFF\xFE";
    case EncodingId::utf16be: return "\xFE\xFF";
    // The UTF-32 marks hold zero bytes, so their length is given: a string_view built from the
    // bare literal would stop at the first zero. The UTF-32LE mark begins with the UTF-16LE one,
    // so it must be tried first.
    case EncodingId::utf32le: return std::string_view("\xFF\xFE\0\0", 4);
    case EncodingId::utf32be: return std::string_view("\0\0\xFE\xFF", 4);
    default: return {};
  }
}

DecodedSubtitle decode_utf8(std::string_view bytes) {
  DecodedSubtitle out{.text = {}, .replaced = 0, .encoding = std::string(row_of(EncodingId::utf8).name)};
  out.text.reserve(bytes.size() + 16);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past the sequence, well-formed or not, and gives a negative c for an
    // ill-formed one; a well-formed one is copied unchanged. A lone C3 at the end adds one to
    // replaced.
    U8_NEXT(data, i, length, c);
    if (c < 0) {
      out.text += kReplacement;
      ++out.replaced;
    } else {
      out.text.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

namespace {

void append_code_point(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, U8_MAX_LENGTH, c, error);
  if (error) {
    out += kReplacement;
  } else {
    out.append(buf, static_cast<size_t>(len));
  }
}

}  // namespace

DecodedSubtitle decode_utf16(std::string_view bytes, bool big_endian) {
  DecodedSubtitle out{.text = {},
                      .replaced = bytes.size() % 2,
                      .encoding = std::string(row_of(big_endian ? EncodingId::utf16be : EncodingId::utf16le).name)};
  // A two-byte unit becomes at most three bytes of UTF-8, and a pair's four bytes stay four.
  out.text.reserve(bytes.size() + bytes.size() / 2);
  const size_t units = bytes.size() / 2;
  const auto unit = [&](size_t i) -> uint16_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return big_endian ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
  };
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = unit(i);
    // A lead counts as a pair only with a trail right after it: D83D DE00 gives U+1F600 and takes
    // both units.
    if (U16_IS_LEAD(u) && i + 1 < units && U16_IS_TRAIL(unit(i + 1))) {
      append_code_point(out.text, U16_GET_SUPPLEMENTARY(u, unit(i + 1)));
      ++i;
    } else if (U16_IS_SURROGATE(u)) {
      out.text += kReplacement;
      ++out.replaced;
    } else {
      append_code_point(out.text, u);
    }
  }
  return out;
}

Utf8Shape utf8_shape(std::string_view bytes, std::optional<std::size_t> stray_parts) {
  Utf8Shape shape;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    if (length - i >= 8 && eight_ascii(data + i)) {
      i += 8;
      continue;
    }
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const int32_t from = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    (c < 0 ? shape.ill_formed : shape.well_formed) += static_cast<std::size_t>(i - from);
    const auto rest = static_cast<std::size_t>(length - i);
    // Assumes every unread byte is well-formed, ASCII included, so the scan stops only when the
    // share can no longer fall: with 4, well 2, ill 3, rest 5 gives 12 > 10, and ill becomes 8.
    if (stray_parts && shape.ill_formed * *stray_parts > shape.well_formed + shape.ill_formed + rest) {
      shape.ill_formed += rest;
      break;
    }
  }
  return shape;
}

// Bytes all ASCII give 0 < 0, false.
bool few_stray_bytes(const Utf8Shape& shape) { return shape.ill_formed * 100 < shape.well_formed + shape.ill_formed; }

bool has_wide_characters(std::string_view head) {
  return static_cast<std::size_t>(std::count(head.begin(), head.end(), '\0')) * 16 >= head.size();
}

std::optional<EncodingId> unmarked_wide_form(std::string_view head) {
  if (head.find('\0') == std::string_view::npos) return std::nullopt;
  // Zero bytes by their place in each group of four.
  std::array<std::size_t, 4> zeros{};
  const std::size_t groups = head.size() / 4;
  for (std::size_t i = 0; i < groups * 4; ++i) {
    if (head[i] == '\0') ++zeros[i % 4];
  }
  // UTF-32 writes no code point above U+10FFFF, so the high byte of every
  // unit is zero, and the next one of every character of the first plane.
  if (groups > 0 && zeros[3] == groups && zeros[2] * 2 >= groups) return EncodingId::utf32le;
  // UTF-32 is tried first: ASCII in UTF-32LE also puts zeros at places one and three, and would
  // pass the UTF-16LE test.
  if (groups > 0 && zeros[0] == groups && zeros[1] * 2 >= groups) return EncodingId::utf32be;
  // UTF-16 writes ASCII beside a zero high byte; a zero low byte stands in
  // one in 256 characters of other scripts.
  const std::size_t high_le = zeros[1] + zeros[3];
  const std::size_t high_be = zeros[0] + zeros[2];
  const std::size_t units = groups * 2;
  // At least one character in sixteen is ASCII (the times alone are more).
  const auto ascii_beside_zero = [&](std::size_t high, std::size_t low) {
    // For 16 bytes of UTF-16LE ASCII, units is 8 and high is 8: 128 >= 8, and a low of 0 passes.
    return high * 16 >= units && high > 0 && low * 8 <= high;
  };
  if (ascii_beside_zero(high_le, high_be)) return EncodingId::utf16le;
  if (ascii_beside_zero(high_be, high_le)) return EncodingId::utf16be;
  // A file of a few bytes: one character and its line end.
  if (groups == 0 && head.size() >= 2) {
    const bool le = head[1] == '\0' && head[0] != '\0';
    const bool be = head[0] == '\0' && head[1] != '\0';
    if (le) return EncodingId::utf16le;
    if (be) return EncodingId::utf16be;
  }
  return std::nullopt;
}

}  // namespace korvinta::subtitle::charset

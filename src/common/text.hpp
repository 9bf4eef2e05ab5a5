// Text helpers: UTF-8 repair, Unicode trimming, character boundaries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvinta::common {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// The text with every byte of an invalid UTF-8 sequence written as "\xNN"
// (two upper-case hexadecimal digits): a name the system gave as bytes, shown
// so that the user can tell it from any other.
std::string escape_invalid_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// True when every byte is below 0x80 (so the text is valid UTF-8 too).
bool is_ascii(std::string_view bytes);

// The text without Unicode White_Space at either end (valid UTF-8 expected;
// invalid bytes count as visible).
std::string_view trim_unicode(std::string_view text);
// The same on the string itself, without a copy.
void trim_unicode_in_place(std::string& text);

// The character that starts at byte `i`, moving `i` past it; an invalid
// sequence reads as U+FFFD. `i` must be below the text's size. ASCII is read
// in place: this runs over every character of large texts.
char32_t decode_code_point(std::string_view text, std::size_t& i);
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  return decode_code_point(text, i);
}

// Unicode White_Space: U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space_char(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the text holds nothing but Unicode White_Space.
bool is_blank(std::string_view text);

// The first position at or after `pos` that starts a UTF-8 character (or the
// end): cutting there never splits a character.
size_t utf8_boundary_forward(std::string_view text, size_t pos);

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// ASCII-only case folding, for language codes and the like.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace korvinta::common

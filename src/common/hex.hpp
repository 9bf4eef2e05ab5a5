// Hexadecimal digits: reading one, and writing bytes as two digits each, in
// the letter case each format asks for (JSON's escapes and digests are lower
// case, percent-escapes upper case).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvinta::common {

enum class HexCase { kLower, kUpper };

// The digit of the low four bits of `value`.
constexpr char hex_digit(unsigned value, HexCase letters = HexCase::kLower) {
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  return (letters == HexCase::kLower ? kLower : kUpper)[value & 0xF];
}

// The value of a digit in either case; nothing for any other character.
constexpr std::optional<unsigned> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

constexpr bool is_hex_digit(char c) { return hex_digit_value(c).has_value(); }

// The byte as two digits, the high four bits first.
inline void append_hex_byte(std::string& out, unsigned char byte, HexCase letters = HexCase::kLower) {
  out.push_back(hex_digit(byte >> 4, letters));
  out.push_back(hex_digit(byte, letters));
}

// Every byte as two lower-case digits.
std::string hex_encode(std::string_view bytes);

}  // namespace korvinta::common

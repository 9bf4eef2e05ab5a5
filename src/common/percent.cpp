/*
 * Decodes and writes percent escapes; a single loop, decode, serves both the strict path decoder
 * and the lenient form decoder, steered by DecodeRules.
 */
#include "common/percent.hpp"

#include "common/hex.hpp"

namespace korvinta::common {
namespace {

enum class BadEscape { kRefuse, kKeep };

struct DecodeRules {
  PercentNul nul;
  BadEscape bad_escape;
  bool plus_is_blank;
};

std::optional<std::string> decode(std::string_view text, DecodeRules rules) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && rules.plus_is_blank) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both digits must lie inside the text: "%4" at the end, or "%G1", is no escape, and the rules
    // either refuse the text or keep a bare '%'.
    const auto high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : std::nullopt;
    const auto low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : std::nullopt;
    if (!high || !low) {
      if (rules.bad_escape == BadEscape::kRefuse) return std::nullopt;
      out.push_back(c);
      continue;
    }
    // "%4a" gives 4 × 16 + 10 = 74, the byte 'J'; i then skips both digits.
    const auto byte = static_cast<char>(*high * 16 + *low);
    if (byte == '\0' && rules.nul == PercentNul::kRefuse) return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, PercentNul nul) {
  return decode(text, {.nul = nul, .bad_escape = BadEscape::kRefuse, .plus_is_blank = false});
}

std::string form_decode(std::string_view text) {
  // With NUL kept and bad escapes kept, no path returns nothing, so the dereference always has a
  // value.
  return *decode(text, {.nul = PercentNul::kKeep, .bad_escape = BadEscape::kKeep, .plus_is_blank = true});
}

std::string percent_encode(std::string_view bytes, bool (*keep)(unsigned char byte)) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      append_hex_byte(out, byte, HexCase::kUpper);
    }
  }
  return out;
}

}  // namespace korvinta::common

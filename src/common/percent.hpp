// Percent-escapes ("%XX", one byte each): decoding a text that uses them and
// writing bytes with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvinta::common {

// Whether an escape of the byte 0 refuses the text. A NUL taken into a path
// would end it early at the system: another file than the one named.
enum class PercentNul { kRefuse, kKeep };

// The bytes of `text` with each "%XX" (two digits, either case) decoded once.
// Nothing when a '%' is not followed by two digits, or for "%00" unless
// `nul` keeps it. Every other byte, '+' included, stands for itself.
std::optional<std::string> percent_decode(std::string_view text, PercentNul nul = PercentNul::kRefuse);

// One name or value of an HTML form query: '+' is a blank, "%XX" a byte
// (NUL included), and a '%' without two digits after it stays as written,
// as browsers read it. Never fails.
std::string form_decode(std::string_view text);

// The bytes with every one that `keep` refuses written "%XX", in upper case.
std::string percent_encode(std::string_view bytes, bool (*keep)(unsigned char byte));

}  // namespace korvinta::common

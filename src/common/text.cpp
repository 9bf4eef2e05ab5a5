#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "common/hex.hpp"

namespace korvinta::common {
namespace {

// Decodes one character at `i`; a negative value marks an invalid sequence
// (then `i` has moved past the bytes that belong to it).
UChar32 next_char(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

bool is_white_space(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// The bytes with each ill-formed sequence handed to `replace`, which appends
// what stands for it; well-formed characters are copied as they are.
template <typename Replace>
std::string replace_ill_formed(std::string_view bytes, Replace&& replace) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    const int32_t start = i;
    const bool well_formed = next_char(bytes, i) >= 0;
    const auto piece = bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start));
    if (well_formed) {
      out += piece;
    } else {
      replace(out, piece);
    }
  }
  return out;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  return replace_ill_formed(bytes, [](std::string& out, std::string_view) { out += "\xEF\xBF\xBD"; });
}

std::string escape_invalid_utf8(std::string_view bytes) {
  return replace_ill_formed(bytes, [](std::string& out, std::string_view sequence) {
    for (const char byte : sequence) {
      out += "\\x";
      append_hex_byte(out, static_cast<unsigned char>(byte), HexCase::kUpper);
    }
  });
}

bool is_ascii(std::string_view bytes) {
  // Eight bytes at a time: this runs over every chunk a child writes.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t seen = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    seen |= word;
  }
  for (; n > 0; ++p, --n) seen |= static_cast<unsigned char>(*p);
  return (seen & kHighBits) == 0;
}

bool is_valid_utf8(std::string_view bytes) {
  // Runs over whole subtitle files: eight ASCII bytes at a time, and each
  // other sequence checked in place against the well-formed byte ranges
  // (no overlong forms, no surrogates, nothing above U+10FFFF).
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::ptrdiff_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < length || p[1] < low || p[1] > high) return false;
    for (std::ptrdiff_t k = 2; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

std::string_view trim_unicode(std::string_view text) {
  // Only the ends are read: this runs over every line of large texts.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    if (!is_white_space(next_char(text, i))) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    // The last character starts at the nearest byte before the end that is
    // not a continuation byte. A lead byte starts a character in a forward
    // reading too, so this is the character a forward reading meets; an
    // invalid sequence counts as visible.
    int32_t start = end - 1;
    while (start > begin && end - start < 4 && (bytes[start] & 0xC0) == 0x80) --start;
    int32_t i = start;
    const UChar32 c = next_char(text.substr(0, static_cast<size_t>(end)), i);
    if (i != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

void trim_unicode_in_place(std::string& text) {
  const std::string_view kept = trim_unicode(text);
  if (kept.size() == text.size()) return;
  const auto front = static_cast<size_t>(kept.data() - text.data());
  text.resize(front + kept.size());
  text.erase(0, front);
}

char32_t decode_code_point(std::string_view text, std::size_t& i) {
  auto at = static_cast<int32_t>(i);
  const UChar32 c = next_char(text, at);
  i = static_cast<std::size_t>(at);
  return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

size_t utf8_boundary_forward(std::string_view text, size_t pos) {
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace korvinta::common

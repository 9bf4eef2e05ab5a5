/*
 * Writes JSON text for the page in which the bytes of invalid UTF-8 survive as lone-surrogate
 * escapes, and turns the marks sent back from the page into bytes again. page_text tries the
 * library's dump first and, only when that throws a type_error, walks the value with write_value,
 * which hands every string and object key to write_string while other values still go through
 * dump. restore_raw_bytes is the way back: it scans for kRawByteMark and decodes the two bytes
 * that follow it.
 */
#include "common/page_json.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "common/hex.hpp"
#include "common/json_writer.hpp"

namespace korvinta::common {
namespace {

// A string with every byte of an invalid sequence as "\udcNN".
void write_string(std::string& out, std::string_view text) {
  // Valid stretches go through the writer's escaping in one piece, from run to the start of a bad
  // sequence. For "a\xFFb" the text "a" is flushed, the byte 0xFF becomes one six-character
  // escape, and "b" is written by the call after the loop.
  JsonWriter writer(out);
  writer.open_string();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::int32_t run = 0;  // start of the valid stretch not yet written
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, n, c);
    if (c >= 0) continue;
    writer.escaped(text.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(start - run)));
    for (std::int32_t at = start; at < i; ++at) {
      // The escape is already finished JSON text, so it is appended straight to out rather than
      // through the writer.
      const char escape[] = {'\\', 'u', 'd', 'c', hex_digit(bytes[at] >> 4), hex_digit(bytes[at])};
      out.append(escape, sizeof escape);
    }
    run = i;
  }
  writer.escaped(text.substr(static_cast<std::size_t>(run)));
  writer.close_string();
}

template <typename Json>
void write_value(std::string& out, const Json& value) {
  if (value.is_string()) {
    write_string(out, value.template get_ref<const typename Json::string_t&>());
  } else if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, it.key());
      out.push_back(':');
      write_value(out, it.value());
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      write_value(out, item);
    }
    out.push_back(']');
  } else {
    // Numbers, booleans and null hold no strings, so dump cannot fail on them here.
    out += value.dump();
  }
}

template <typename Json>
std::string page_text(const Json& value) {
  // Nearly every answer is valid UTF-8 throughout: the library's own dump,
  // and the walk only for the rare name that is not.
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    std::string out;
    write_value(out, value);
    return out;
  }
}

}  // namespace

void append_page_string(std::string& out, std::string_view text) { write_string(out, text); }

std::string page_json_text(const nlohmann::ordered_json& value) { return page_text(value); }
std::string page_json_text(const nlohmann::json& value) { return page_text(value); }

std::string restore_raw_bytes(std::string_view text, bool bytes) {
  if (text.find(kRawByteMark) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t mark = text.find(kRawByteMark, at);
    if (mark == std::string_view::npos) break;
    out.append(text.substr(at, mark - at));
    at = mark + kRawByteMark.size();
    // The byte follows as U+0080–U+00FF: C2 80–C2 BF or C3 80–C3 BF.
    const auto lead = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    const auto tail = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    if ((lead == 0xC2 || lead == 0xC3) && tail >= 0x80 && tail <= 0xBF) {
      if (bytes) {
        // The two low bits of the lead and the six low bits of the tail give the byte: a mark
        // followed by C3 A9 becomes 0xE9.
        out.push_back(static_cast<char>(((lead & 0x03) << 6) | (tail & 0x3F)));
      } else {
        out += "\xEF\xBF\xBD";
      }
      at += 2;
    } else {
      out += kRawByteMark;  // a mark of the text itself, kept
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace korvinta::common

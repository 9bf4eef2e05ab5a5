// JSON text for the page that keeps the bytes of a name the system gave: a
// file name on Linux is any bytes, not always UTF-8 (a file copied from an
// old disk, a name in GBK or Latin-1), and such a path must reach the page and
// come back to the back end as the same bytes, or the file is "missing".
//
// On the way to the page, every byte of an invalid UTF-8 sequence is written
// as the escape of a lone low surrogate, "\udc80" to "\udcff" (the scheme
// Python calls surrogateescape): the page holds it as one UTF-16 unit and
// JSON.stringify writes it back as the same escape. On the way back, the
// bridge turns that escape into kRawByteMark followed by the byte as the
// code point U+0080–U+00FF, since the JSON reader takes no lone surrogate;
// restore_raw_bytes turns the pair into the byte again where a path is read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvinta::common {

// The noncharacter U+FDD0 in UTF-8: never part of interchanged text.
inline constexpr std::string_view kRawByteMark = "\xEF\xB7\x90";

// value.dump() as the library writes it, except that the bytes of invalid
// UTF-8 in its strings are kept as described above.
std::string page_json_text(const nlohmann::ordered_json& value);
std::string page_json_text(const nlohmann::json& value);

// One JSON string of `text` appended to `out`, its invalid UTF-8 kept as
// above: for an answer written straight into a string.
void append_page_string(std::string& out, std::string_view text);

// A text read from the page with its raw-byte marks: as bytes again when it
// is a path (`bytes`), else each mark and its byte as U+FFFD, as any other
// lone surrogate reads.
std::string restore_raw_bytes(std::string_view text, bool bytes);

}  // namespace korvinta::common

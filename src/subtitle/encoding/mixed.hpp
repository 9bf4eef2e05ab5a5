// Reading a subtitle file joined from files of several encodings line by
// line: the lines of UTF-8 as UTF-8, the others in the encoding their lines
// tell together, or where that reads badly, in the one a line tells alone.
#pragma once

#include <optional>
#include <string_view>

#include "subtitle/encoding.hpp"

namespace korvinta::subtitle::charset {

// A file that is mostly UTF-8, read line by line; nothing for a file that is
// not (UTF-16 and UTF-32 included). An eighth or more of its text above
// ASCII stands in lines of UTF-8 (a line whose bytes above ASCII are
// well-formed but for an eighth or fewer is one, stray bytes and all). The
// other lines read in the encoding that the detectors and the readings tell
// for them together; a line that reads unlikely in it in the best of the
// encodings named for it alone or for them together where that reads
// plausibly (a damaged line keeps its U+FFFD), and a line as UTF-8 where
// that reads better. Where the UTF-8 lines hold most of the text, they read
// as UTF-8 (each ill-formed sequence as U+FFFD), and fewer than four bytes
// above ASCII outside them are stray bytes of a UTF-8 file; where they do
// not, they read as UTF-8 only where that reads better than that encoding.
std::optional<DecodedSubtitle> decode_by_line(std::string_view bytes);

}  // namespace korvinta::subtitle::charset

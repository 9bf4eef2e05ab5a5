// How a subtitle file ends its lines: the line end most of them have, text
// written with one line end throughout, and where each line of a file's
// bytes starts, in any encoding read here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::subtitle {

// How a file ends its lines.
enum class LineEnd { lf, crlf, cr };

// What ends a line of that kind: "\n", "\r\n" or "\r".
std::string_view line_end_text(LineEnd end);
// The text with every line end (LF, CR LF, CR) written as `end`.
std::string with_line_ends(std::string_view text, std::string_view end);
// The line end most lines of the text end with; LF where none does.
LineEnd most_line_ends(std::string_view text);

// Where each line of a file's bytes (after its mark) starts, and last where
// its lines end: lines end as the reader's do ("\r\n", "\r", "\n"), in code
// units of UTF-16 and UTF-32. Bytes after the last whole code unit are no
// line: the reading left them out.
std::vector<std::size_t> byte_line_starts(std::string_view bytes, std::string_view encoding);

}  // namespace korvinta::subtitle

/*
 * Names each line-end kind as text, rewrites every line end of a text to one chosen end, finds
 * which end most lines use, and finds the byte offset where each line of a file starts. All three
 * treat a CR followed by LF as one line end, and a lone CR or a lone LF as one each.
 */
#include "subtitle/encoding/line_ends.hpp"

#include <cstdint>

#include "common/lines.hpp"

namespace korvinta::subtitle {

std::string_view line_end_text(LineEnd end) {
  switch (end) {
    case LineEnd::crlf: return "\r\n";
    case LineEnd::cr: return "\r";
    case LineEnd::lf: break;
  }
  return "\n";
}

std::string with_line_ends(std::string_view text, std::string_view end) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t start = 0;
  for (size_t i = text.find_first_of("\r\n"); i != std::string_view::npos; i = text.find_first_of("\r\n", start)) {
    out.append(text.substr(start, i - start));
    out.append(end);
    // "a\r\nb" becomes "a" + end + "b", while "a\n\rb" holds two line ends.
    start = i + (text.compare(i, 2, "\r\n") == 0 ? 2 : 1);
  }
  out.append(text.substr(start));
  return out;
}

LineEnd most_line_ends(std::string_view text) {
  std::size_t lf = 0;
  std::size_t crlf = 0;
  std::size_t cr = 0;
  for (size_t i = text.find_first_of("\r\n"); i != std::string_view::npos; i = text.find_first_of("\r\n", i + 1)) {
    if (text[i] == '\n') {
      ++lf;
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      ++crlf;
      // Skips the LF of the pair, so it is not counted again as an LF.
      ++i;
    } else {
      ++cr;
    }
  }
  // On a tie LF wins: 2 LF and 2 CR LF give LF.
  if (crlf > lf && crlf >= cr) return LineEnd::crlf;
  if (cr > lf && cr > crlf) return LineEnd::cr;
  return LineEnd::lf;
}

std::vector<std::size_t> byte_line_starts(std::string_view bytes, std::string_view encoding) {
  std::vector<std::size_t> starts;
  const std::size_t unit = encoding.starts_with("UTF-32") ? 4 : encoding.starts_with("UTF-16") ? 2 : 1;
  if (unit == 1) {
    for (const std::string_view line : common::lines(bytes, common::CarriageReturn::kLineEnd)) {
      starts.push_back(static_cast<std::size_t>(line.data() - bytes.data()));
    }
    starts.push_back(bytes.size());
    return starts;
  }
  const bool big_endian = encoding.ends_with("BE");
  const auto code = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < unit; ++k) {
      // Little-endian units are read last byte first, so UTF-16LE "\n\0" gives 0x000A.
      const auto byte = static_cast<unsigned char>(bytes[at + (big_endian ? k : unit - 1 - k)]);
      value = value << 8 | byte;
    }
    return value;
  };
  // With UTF-16, 7 bytes give 6: the odd last byte starts no line.
  const std::size_t whole = bytes.size() / unit * unit;
  std::size_t at = 0;
  while (at < whole) {
    starts.push_back(at);
    while (at < whole && code(at) != '\n' && code(at) != '\r') at += unit;
    if (at < whole && code(at) == '\r' && at + unit < whole && code(at + unit) == '\n') at += unit;
    if (at < whole) at += unit;
  }
  starts.push_back(whole);
  return starts;
}

}  // namespace korvinta::subtitle

// Where a burned-in subtitle line may wrap. The subtitle renderer inside
// ffmpeg (libass as Debian builds it, without a Unicode line breaker) wraps a
// line that is too wide only at ASCII spaces, so a Chinese line, which has
// none, runs off both edges of the frame. The file it burns in therefore gets
// a space of no width at every other place where the line may break; the
// renderer then wraps Chinese as it wraps Latin text, with its own knowledge
// of the font, the size, the margins and the frame, and a line that fits is
// drawn as before.
#pragma once

#include <string>
#include <string_view>

namespace korvinta::exporter {

// A space drawn at zero width, then the style's own width again. The brace
// is followed by a blank on purpose: ffmpeg's SRT reader drops "{\…}" tags
// other than "{\an…}", but it passes "{ \…}" on, and the renderer reads every
// "\" tag inside braces.
inline constexpr std::string_view kZeroWidthWrapPoint = "{ \\fscx0} { \\fscx}";

// The text (SRT or a single cue text, "\n" or "\r\n" lines) with `mark` at
// every line-break opportunity of the Unicode line-breaking rules that has a
// wide character (ideographs, kana, hangul, full-width forms, CJK
// punctuation, most emoji) on at least one side: between two Chinese
// characters and between Chinese and Latin, never inside a Latin word,
// before closing punctuation (，。！？」》…) or after opening punctuation
// (「《（…). Places beside an ASCII space, where the renderer breaks anyway,
// get none. Markup is skipped and never split: tags such as <i> and
// <font …>, brace blocks such as {\an8}, and the escapes \N, \n and \h.
// A "{" that no "}" follows on its line is text, and nothing after it in its
// cue (up to a blank line) is marked, since a mark's own "}" would close it.
// Lines of ASCII alone are copied as they are.
std::string with_wrap_points(std::string_view text, std::string_view mark);

}  // namespace korvinta::exporter

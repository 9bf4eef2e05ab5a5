// How plausible a reading of a subtitle file is: the characters and
// neighbours that text of a language has, against those a reading in the
// wrong encoding gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "subtitle/encoding/table.hpp"

namespace korvinta::subtitle::charset {

// One replaced byte weighs as much as this many unlikely characters.
inline constexpr std::size_t kReplacementWeight = 10;

// How unlikely a reading in an encoding of `script` is as a subtitle: one
// for each control character, unassigned code point, symbol, Han character
// outside the frequent sets of GB2312, Big5 and JIS X 0208 (every Han
// character in Korean), kana outside Japanese, Hangul outside Korean or
// outside KS X 1001, half-width katakana, letter of another script in a CJK
// reading, and letter above ASCII in a run of three or more in a Latin
// reading of a single-byte encoding; for each change of case inside a word
// at a letter above ASCII; for each CJK character alone beside a Latin word;
// for each quote that opens a word of a script other than Latin; in a
// single-byte reading, for each letter of another script or symbol right
// beside an ASCII letter, and each symbol right beside a letter above
// ASCII, and for each letter above ASCII outside the one language most of
// them belong to (Romanian writes ș and ț with the comma below, and each
// Cyrillic alphabet is a language of its own); for each combining mark on
// no letter of its script (Hebrew points and Vietnamese tones on their
// letters are none), and for ¤, which no one writes; as much as a replaced
// byte for each C1 control and private-use character. Each misreading of one CJK encoding as
// another, of UTF-8 as a single-byte encoding, of CJK text as Greek or
// Cyrillic letters, of Western text as a CJK encoding, or of one European
// encoding as its relative, gives many. Counted no further than `limit`: a
// reading that reaches it has lost already.
std::size_t oddness(std::string_view utf8, TextScript script, std::size_t limit = SIZE_MAX);

}  // namespace korvinta::subtitle::charset

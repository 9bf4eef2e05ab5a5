// JSON nested far deeper than the readers take, for tests of their bound.
#pragma once

#include <cstddef>
#include <string>

namespace korvinta::testing {

// One valid JSON value: `levels` arrays nested in each other, each opening
// with `width` zeros before the next level, the innermost ending in one more
// zero: deep_json(2, 1) is "[0,[0,0]]", `levels` * (2 * `width` + 2) + 1 bytes.
inline std::string deep_json(std::size_t levels, std::size_t width) {
  std::string text;
  text.reserve(levels * (2 * width + 2) + 1);
  for (std::size_t level = 0; level < levels; ++level) {
    text += '[';
    for (std::size_t i = 0; i < width; ++i) text += "0,";
  }
  text += '0';
  text.append(levels, ']');
  return text;
}

}  // namespace korvinta::testing

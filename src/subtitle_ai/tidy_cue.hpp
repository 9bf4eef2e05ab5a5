// One subtitle cue as the page sends it to the tidy job.
#pragma once

#include <string>

namespace korvinta::subtitle_ai {

struct TidyCue {
  std::string text;
  double start = 0;  // seconds
  double end = 0;
  bool operator==(const TidyCue&) const = default;
};

}  // namespace korvinta::subtitle_ai

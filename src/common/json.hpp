// Reading JSON from outside (ffprobe's report, service answers) strictly: one
// value with nothing but JSON blanks after it, and members named twice in one
// object refused, where the plain parser would keep the last one silently.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::common {

// Where a member stands: the member names from the top down to its object,
// "#" standing for an array item ({"streams", "#"} for a member of a stream).
using JsonPlace = std::vector<std::string>;

// Whether a member named twice at `place` makes the text unreadable.
using JsonDuplicateCheck = std::function<bool(const JsonPlace& place, std::string_view key)>;

// The text as one JSON value. Errors: the parser's text (without its
// "[json.exception…] " mark), or "duplicate field `{key}`". Without a check,
// every member named twice is refused.
std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text,
                                                             const JsonDuplicateCheck& refuse_duplicate = {});

}  // namespace korvinta::common

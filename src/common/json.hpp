// Reading JSON from outside (ffprobe's and yt-dlp's reports, service answers,
// files on disk): one value with nothing but JSON blanks after it, nested at
// most kMaxJsonDepth levels, read in time and memory linear in its size. The
// strict reader also refuses members named twice in one object, where the
// plain parser would keep the last one silently.
//
// Nothing from outside is read with nlohmann::json::parse directly: its
// document builder has no bound on nesting, and 16 MiB of "[" becomes eight
// million nested arrays (over a gigabyte) that every later copy, comparison
// or dump walks recursively.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace korvinta::common {

// The deepest nesting of arrays and objects read from outside (the page's
// messages have the same bound): the outermost container is level 1.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Where a member stands: the member names from the top down to its object,
// "#" standing for an array item ({"streams", "#"} for a member of a stream).
// A view of the reader's own stack, valid only during the call it is given to.
using JsonPlace = std::span<const std::string>;

// Whether a member named twice at `place` makes the text unreadable.
using JsonDuplicateCheck = std::function<bool(JsonPlace place, std::string_view key)>;

enum class JsonErrorKind {
  kSyntax,     // not one JSON value, or text after it
  kDuplicate,  // a member named twice that the check refuses
  kTooDeep,    // nested deeper than kMaxJsonDepth
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::kSyntax;
  // The parser's text (without its "[json.exception…] " mark),
  // "duplicate field `{key}`", or "JSON 嵌套超过 256 层".
  std::string text;
};

// The text as one JSON value. Without a check, every member named twice is
// refused.
std::expected<nlohmann::json, JsonError> parse_json_strict(std::string_view text,
                                                           const JsonDuplicateCheck& refuse_duplicate = {});

// The same bounds, but a member named twice keeps its later value, as the
// plain parser does: for reports whose duplicates mean nothing to us.
std::expected<nlohmann::json, JsonError> parse_json_lenient(std::string_view text);

}  // namespace korvinta::common

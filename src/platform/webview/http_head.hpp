// The small part of HTTP/1.1 the asset server speaks: reading a request head,
// planning the answer to a Range header, and writing a response head. Pure
// functions; the server that runs them is asset_server.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvinta::platform::http {

// A request head holds at most this many header lines.
inline constexpr std::size_t kMaxHeaderLines = 64;
// A Range header with more ranges than this is answered with the whole file.
inline constexpr std::size_t kMaxRanges = 16;

struct RequestHead {
  std::string method;
  std::string target;  // as sent: "/<token>/<percent-encoded path>[?query]"
  bool http_1_0 = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  // The value of a header sent exactly once; nothing when it is absent or repeated.
  std::optional<std::string_view> single(std::string_view lower_name) const;
  bool has(std::string_view lower_name) const;
  // True when a body follows the head: a Transfer-Encoding, or a Content-Length
  // other than 0.
  bool announces_body() const;
  // True when the connection stays open after the answer.
  bool keep_alive() const;
};

enum class HeadError {
  kMalformed,     // 400
  kTooManyLines,  // 431
};

// Reads a head: the request line and the header lines, each ended by CRLF,
// then the empty line. `head` is everything up to and including "\r\n\r\n".
std::expected<RequestHead, HeadError> parse_request_head(std::string_view head);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

// How a GET of a file of `size` bytes is answered.
struct RangePlan {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };  // 200, 206, 416
  Kind kind = Kind::kWhole;
  ByteRange range;  // kPartial: the part to send, inside the file
  bool operator==(const RangePlan&) const = default;
};

// No header, another unit or a malformed list: the whole file. One range:
// clipped to the file; when it starts past the end (or is an empty suffix),
// unsatisfiable. Several ranges: unsatisfiable when none overlaps the file,
// else the whole file, so one request never asks for many parts.
RangePlan plan_range(std::optional<std::string_view> range_header, std::uint64_t size);

struct ResponseHead {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t content_length = 0;
  bool close = false;  // "Connection: close", and the server closes after it
};

// "HTTP/1.1 <status> <reason>\r\n" with the headers, Content-Length and the
// Connection header, then the empty line.
std::string format_response_head(const ResponseHead& head);

}  // namespace korvinta::platform::http

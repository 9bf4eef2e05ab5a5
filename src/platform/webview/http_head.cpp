#include "platform/webview/http_head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/text.hpp"

namespace korvinta::platform::http {
namespace {

constexpr std::string_view kCrlf = "\r\n";

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Field values hold visible characters, blanks and obs-text; never CR, LF, NUL
// or other controls.
bool is_field_value(std::string_view text) {
  return std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

// A target is sent without blanks or controls.
bool is_target(std::string_view text) {
  return !text.empty() && std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Digits as a number; more than 64 bits of them read as the largest value,
// which lies past the end of any file.
std::uint64_t read_position(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return end == digits.data() + digits.size() ? value : 0;
}

struct RangeSpec {
  std::optional<std::uint64_t> first;  // nothing: a suffix of `last` bytes
  std::optional<std::uint64_t> last;
};

std::optional<RangeSpec> read_spec(std::string_view spec) {
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = spec.substr(0, dash);
  const std::string_view last = spec.substr(dash + 1);
  if (first.empty()) {
    if (!all_digits(last)) return std::nullopt;
    return RangeSpec{std::nullopt, read_position(last)};
  }
  if (!all_digits(first) || (!last.empty() && !all_digits(last))) return std::nullopt;
  RangeSpec out{read_position(first), last.empty() ? std::nullopt : std::optional(read_position(last))};
  if (out.last && *out.last < *out.first) return std::nullopt;
  return out;
}

// The part of the file a spec asks for, or nothing when it asks for none.
std::optional<ByteRange> clip(const RangeSpec& spec, std::uint64_t size) {
  if (!spec.first) {
    if (*spec.last == 0 || size == 0) return std::nullopt;
    return ByteRange{size - std::min(*spec.last, size), size - 1};
  }
  if (*spec.first >= size) return std::nullopt;
  return ByteRange{*spec.first, std::min(spec.last.value_or(size - 1), size - 1)};
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace

std::optional<std::string_view> RequestHead::single(std::string_view lower_name) const {
  std::optional<std::string_view> found;
  for (const auto& [name, value] : headers) {
    if (name != lower_name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

bool RequestHead::has(std::string_view lower_name) const {
  return std::ranges::any_of(headers, [&](const auto& header) { return header.first == lower_name; });
}

bool RequestHead::announces_body() const {
  if (has("transfer-encoding")) return true;
  return std::ranges::any_of(
      headers, [](const auto& header) { return header.first == "content-length" && header.second != "0"; });
}

bool RequestHead::keep_alive() const {
  bool close = http_1_0;
  for (const auto& [name, value] : headers) {
    if (name != "connection") continue;
    const std::string lower = common::ascii_lower(value);
    if (lower.find("close") != std::string::npos) return false;
    if (lower.find("keep-alive") != std::string::npos) close = false;
  }
  return !close;
}

std::expected<RequestHead, HeadError> parse_request_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return std::unexpected(HeadError::kMalformed);
  head.remove_suffix(2);  // each line keeps its own CRLF
  auto next_line = [&]() -> std::optional<std::string_view> {
    const auto end = head.find(kCrlf);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + kCrlf.size());
    return line;
  };

  const auto request_line = next_line();
  if (!request_line) return std::unexpected(HeadError::kMalformed);
  const auto first_space = request_line->find(' ');
  const auto second_space = request_line->find(' ', first_space == std::string_view::npos ? 0 : first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return std::unexpected(HeadError::kMalformed);
  }
  RequestHead out;
  const std::string_view method = request_line->substr(0, first_space);
  const std::string_view target = request_line->substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = request_line->substr(second_space + 1);
  if (!is_token(method) || !is_target(target)) return std::unexpected(HeadError::kMalformed);
  if (version == "HTTP/1.0") {
    out.http_1_0 = true;
  } else if (version != "HTTP/1.1") {
    return std::unexpected(HeadError::kMalformed);
  }
  out.method = std::string(method);
  out.target = std::string(target);

  while (!head.empty()) {
    const auto line = next_line();
    if (!line) return std::unexpected(HeadError::kMalformed);
    if (out.headers.size() == kMaxHeaderLines) return std::unexpected(HeadError::kTooManyLines);
    const auto colon = line->find(':');
    if (colon == std::string_view::npos) return std::unexpected(HeadError::kMalformed);
    // No blank before the colon, and no folded continuation lines.
    const std::string_view name = line->substr(0, colon);
    const std::string_view value = trim_blanks(line->substr(colon + 1));
    if (!is_token(name) || !is_field_value(value)) return std::unexpected(HeadError::kMalformed);
    out.headers.emplace_back(common::ascii_lower(name), std::string(value));
  }
  return out;
}

RangePlan plan_range(std::optional<std::string_view> range_header, std::uint64_t size) {
  constexpr RangePlan kWhole{};
  if (!range_header) return kWhole;
  std::string_view text = trim_blanks(*range_header);
  constexpr std::string_view kUnit = "bytes=";
  if (!common::ascii_iequals(text.substr(0, kUnit.size()), kUnit)) return kWhole;
  text.remove_prefix(kUnit.size());

  std::vector<RangeSpec> specs;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view item = trim_blanks(text.substr(0, comma));
    if (!item.empty()) {
      if (specs.size() == kMaxRanges) return kWhole;
      auto spec = read_spec(item);
      if (!spec) return kWhole;
      specs.push_back(*spec);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (specs.empty()) return kWhole;

  std::optional<ByteRange> first_inside;
  std::size_t inside = 0;
  for (const auto& spec : specs) {
    if (auto range = clip(spec, size)) {
      if (!first_inside) first_inside = range;
      ++inside;
    }
  }
  if (inside == 0) return RangePlan{RangePlan::Kind::kUnsatisfiable, {}};
  if (specs.size() > 1) return kWhole;
  return RangePlan{RangePlan::Kind::kPartial, *first_inside};
}

std::string format_response_head(const ResponseHead& head) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", head.status, reason_phrase(head.status));
  for (const auto& [name, value] : head.headers) out += fmt::format("{}: {}\r\n", name, value);
  out += fmt::format("Content-Length: {}\r\n", head.content_length);
  out += head.close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += kCrlf;
  return out;
}

}  // namespace korvinta::platform::http

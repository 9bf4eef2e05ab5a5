// Reading an absolute address into its parts with libcurl's own URL parser,
// so that the host a rule checks is the host a request made through the HTTP
// layer reaches.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::net {

struct UrlParts {
  std::string scheme;  // lower case
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::optional<std::string> port;
  std::string path;  // "/" at least
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string serialized;  // the parser's own writing of the whole address
};

enum class UrlError {
  kInvalid,  // not an address the parser reads
  kNoHost,   // an address of a scheme that needs a host, without one
};

// Parses `text` as an absolute address of any scheme (no guessing of a
// missing one). IPv4 literals come back in dotted form ("127.1" is
// "127.0.0.1").
std::expected<UrlParts, UrlError> parse_url(const std::string& text);

// True when the host names this machine: "localhost", an IPv4 address of
// 127.0.0.0/8, or the IPv6 loopback (also written as a mapped IPv4 one).
bool is_loopback_host(std::string_view host);

}  // namespace korvinta::net

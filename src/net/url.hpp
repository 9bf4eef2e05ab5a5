// Reading an absolute address into its parts with libcurl's own URL parser,
// so that the host a rule checks is the host a request made through the HTTP
// layer reaches, and the rules every address the user or a build setting
// gives must pass. No other file calls libcurl's URL interface.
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
  // The host as written, an international name in its ASCII form
  // ("xn--…"); nothing when libcurl cannot write it so.
  std::optional<std::string> ascii_host;
  std::optional<std::string> port;  // only when the address names one
  std::string path;                 // "/" at least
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
// Give it a host as parse_url answers it: a name that merely starts with
// "127." is another machine.
bool is_loopback_host(std::string_view host);

// True when the text is not UTF-8 or holds a blank or a control character:
// C0 controls, the space, DEL, C1 controls and every other Unicode blank
// (U+00A0, U+3000 …). libcurl refuses the ASCII ones but would send the
// others as they are; in an address they are a pasting slip.
bool has_blank_or_control(std::string_view text);

// True when the authority (from the first "//" to the next "/", "?" or "#")
// holds an "@": a user name, with or without a password. Read on the text
// as given, since parsers disagree on where such an authority ends
// ("https://site\@other/" is "site" to one and "other" to another).
bool has_user_info(std::string_view text);

}  // namespace korvinta::net

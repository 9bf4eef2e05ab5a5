/*
 * Wraps libcurl's URL interface and adds text checks on addresses. parse_url sets an absolute
 * address into a CURLU handle and reads each part back; is_loopback_host, has_blank_or_control and
 * has_user_info work on plain text. The handle and every string libcurl returns are held by
 * unique_ptrs with libcurl's own deleters, so an early return frees them.
 */
#include "net/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>

#include "common/text.hpp"

namespace korvinta::net {

namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// Returns nothing both for a part the address does not have and for a libcurl error; flags are
// passed straight through, for example CURLU_PUNYCODE for the host.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  const CURLUcode rc = curl_url_get(url, which, &value, flags);
  // libcurl may hand back a value with a failure (the host as written when
  // it cannot write an international name in ASCII); it is ours to free
  // either way.
  std::unique_ptr<char, CurlFree> owned(value);
  if (rc != CURLUE_OK || value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<UrlParts, UrlError> parse_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return std::unexpected(UrlError::kInvalid);
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse schemes it does not support, so the caller decides
  // which schemes are allowed.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  // Kept apart from kInvalid so the proxy code can word a missing host on its own.
  if (rc == CURLUE_NO_HOST) return std::unexpected(UrlError::kNoHost);
  if (rc != CURLUE_OK) return std::unexpected(UrlError::kInvalid);
  UrlParts parts;
  parts.scheme = common::ascii_lower(part(url.get(), CURLUPART_SCHEME).value_or(""));
  parts.user = part(url.get(), CURLUPART_USER);
  parts.password = part(url.get(), CURLUPART_PASSWORD);
  parts.host = common::ascii_lower(part(url.get(), CURLUPART_HOST).value_or(""));
  parts.ascii_host = part(url.get(), CURLUPART_HOST, CURLU_PUNYCODE);
  parts.port = part(url.get(), CURLUPART_PORT);
  parts.path = part(url.get(), CURLUPART_PATH).value_or("/");
  parts.query = part(url.get(), CURLUPART_QUERY);
  parts.fragment = part(url.get(), CURLUPART_FRAGMENT);
  // Failing to write the whole address back also counts as an invalid address, so every UrlParts
  // returned has serialized set.
  auto serialized = part(url.get(), CURLUPART_URL);
  if (!serialized) return std::unexpected(UrlError::kInvalid);
  parts.serialized = std::move(*serialized);
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  if (host.starts_with('[') && host.ends_with(']')) {
    const std::string literal(host.substr(1, host.size() - 2));
    in6_addr v6{};
    if (inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  const std::string literal(host);
  in_addr v4{};
  // inet_pton with AF_INET takes only four dotted decimal parts, so "127.1" is refused here; that
  // is why a host from parse_url, already in dotted form, is needed.
  if (inet_pton(AF_INET, literal.c_str(), &v4) != 1) return false;
  // In host byte order the top byte is the first octet; 127.x.y.z gives 127.
  return (ntohl(v4.s_addr) >> 24) == 127;
}

bool has_blank_or_control(std::string_view text) {
  // Invalid UTF-8 answers true at once, so next_code_point below only walks valid text.
  if (!common::is_valid_utf8(text)) return true;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = common::next_code_point(text, i);
    // c <= 0x20 covers the C0 controls and the space, 0x7f to 0x9f covers DEL and the C1 controls,
    // and is_white_space_char catches the other Unicode blanks.
    if (c <= 0x20 || (c >= 0x7f && c <= 0x9f) || common::is_white_space_char(c)) return true;
  }
  return false;
}

bool has_user_info(std::string_view text) {
  const size_t start = text.find("//");
  if (start == std::string_view::npos) return false;
  const std::string_view rest = text.substr(start + 2);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace korvinta::net

// Random bytes and Base64 (OpenSSL's libcrypto).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvinta::common {

// `count` bytes from the system's cryptographic random source; nothing when
// the source fails.
std::optional<std::string> random_bytes(size_t count);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// URL-safe Base64 ("-" and "_"), without padding.
std::string base64url_encode(std::string_view bytes);

}  // namespace korvinta::common

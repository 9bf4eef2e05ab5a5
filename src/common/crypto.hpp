// Random bytes (the kernel's generator), Base64 and SHA-256 (OpenSSL's libcrypto).
#pragma once

#include <filesystem>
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

// Incremental SHA-256, for data that arrives in pieces (downloads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; call once.
  std::string finish_hex();

 private:
  void* ctx_;  // EVP_MD_CTX
};

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// The same of a file's content, read in pieces; nothing when it cannot be read.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace korvinta::common

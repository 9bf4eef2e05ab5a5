/*
 * Supplies random bytes from getrandom, Base64 through OpenSSL's EVP_EncodeBlock, and SHA-256
 * through an EVP digest context that Sha256 owns. sha256_hex and file_sha256_hex feed that class
 * whole or in 1 MiB blocks and read the digest once.
 */
#include "common/crypto.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <fstream>
#include <new>

#include "common/hex.hpp"

namespace korvinta::common {

// Straight from the kernel: OpenSSL's generator would first set itself up
// (its configuration, providers and seed pool: a couple of MiB that stay for
// the life of the process), and the window draws its asset token as it starts.
std::optional<std::string> random_bytes(size_t count) {
  std::string out(count, '\0');
  size_t filled = 0;
  // getrandom may fill less than asked or be cut short by a signal, so the loop resumes at the
  // first unfilled byte; a count of zero returns an empty string.
  while (filled < count) {
    const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<size_t>(got);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Room for four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes: for 5 bytes that is 4*2+1 = 9, and the resize keeps the 8 characters written.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A context that cannot be made or set to SHA-256 throws bad_alloc, so an existing Sha256 holds
  // a ready context.
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &size);
  // SHA-256 yields 32 bytes, which become 64 hex digits.
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  std::string block(1 << 20, '\0');
  // The last, short read sets eof, but its gcount bytes are still hashed before the loop ends.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Only a read error gives nothing; reaching the end of the file does not.
  if (in.bad()) return std::nullopt;
  return hash.finish_hex();
}

}  // namespace korvinta::common

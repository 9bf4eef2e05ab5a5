/*
 * Encodes each byte as two lower-case hex digits, so the byte 0x4F becomes "4f".
 */
#include "common/hex.hpp"

namespace korvinta::common {

std::string hex_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char byte : bytes) append_hex_byte(out, static_cast<unsigned char>(byte));
  return out;
}

}  // namespace korvinta::common

// The page's files, compressed with Brotli into the program when it is built.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvinta::platform {

struct EmbeddedAsset {
  std::string_view path;                  // "/index.html", "/assets/index-….js", …
  std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed
};

// The table generated from the built page (sorted by path). Only the
// application links it; tests of the lookup may build their own table.
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
  std::string body;
  std::string_view content_type;
};

// Content type by file name, for the page's own files and for local media.
std::string_view content_type_for(std::string_view path);

// A constant table of the page's files, looked up by path.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The decompressed file and its content type, or nothing for an unknown path
  // (or an entry that does not decompress).
  std::optional<ServedAsset> get(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// Decompresses one Brotli stream; nothing when it is corrupt.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> packed);

}  // namespace korvinta::platform

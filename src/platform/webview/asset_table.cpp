/*
 * Serves the page's embedded files and names content types by file extension. get finds an entry
 * by binary search over the path-sorted table, inflates its Brotli bytes with brotli_decompress,
 * and pairs the text with the type content_type_for picks from the path. Nothing is cached, so
 * each lookup decompresses again.
 */
#include "platform/webview/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace korvinta::platform {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".webm", "video/webm"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".avi", "video/x-msvideo"},
      {".flv", "video/x-flv"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".flac", "audio/flac"},
      {".srt", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, so "/a.d/file" has no extension and, like
  // a name with no dot at all, gets the generic binary type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension keeps its dot and is lowered in ASCII only: "/clip.MP4" becomes ".mp4" and is
  // served as video/mp4, while non-ASCII bytes pass unchanged.
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (const auto& [suffix, type] : kTypes) {
    if (suffix == ext) return type;
  }
  return "application/octet-stream";
}

// Output goes through a 64 KiB buffer that is appended after each round, so the result can be any
// size; the decoder state is destroyed by the unique_ptr on every return.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> packed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  size_t avail_in = packed.size();
  const uint8_t* next_in = packed.data();
  std::array<uint8_t, 64 * 1024> chunk{};
  while (true) {
    size_t avail_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out now holds the unused room, so chunk.size() - avail_out is what this round wrote.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // A full chunk only means more output is waiting, so the loop runs again with an emptied
    // chunk; needing more input means the whole input was given and ended early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // corrupt, or truncated input
  }
}

std::optional<ServedAsset> AssetTable::get(std::string_view path) const {
  // The table must be sorted by path in the byte order of string_view's <, or the search can pass
  // over an entry that is present.
  const auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // Only an exact match counts: "/index" never serves "/index.html".
  if (it == assets_.end() || it->path != path) return std::nullopt;
  auto body = brotli_decompress(it->brotli);
  if (!body) return std::nullopt;
  // The content type views a literal in the static table, so it outlives the returned asset.
  return ServedAsset{std::move(*body), content_type_for(path)};
}

}  // namespace korvinta::platform

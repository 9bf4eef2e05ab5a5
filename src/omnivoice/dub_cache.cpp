/*
 * Keeps the dub clip cache folders. Each video gets a folder named after a hash of its absolute
 * path, and opening that folder stamps it as just used before all but the newest kDubCacheVideos
 * folders are pruned. Alongside are the identity strings the script keys clips by, the parser for
 * its final count line, and a size and a clear that both cover the cache and the
 * separated-background folder.
 */
#include "omnivoice/dub_cache.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "common/crypto.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "platform/app_folders.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// Only a whole word of decimal digits passes: "12" gives 12, while "", "-1", "+1" and "12x" give
// nothing.
std::optional<std::size_t> count_of(std::string_view word) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

// The bytes of the regular files under `folder`, links not followed.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t bytes = 0;
  if (folder.empty()) return bytes;
  std::error_code ec;
  // An error opening or advancing stops the walk, and the bytes counted so far are returned.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    // is_regular_file follows links, so the is_symlink test keeps a linked file from being
    // counted.
    if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) bytes += size;
    }
  }
  return bytes;
}

// Keeps the newest kDubCacheVideos folders (by last use).
void prune_videos(const fs::path& root) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> folders;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
      folders.emplace_back(entry.last_write_time(kind_ec), entry.path());
    }
  }
  if (folders.size() <= kDubCacheVideos) return;
  // Pairs sort by time first, newest first; every folder from index kDubCacheVideos onward is
  // removed, and removal errors are ignored.
  std::ranges::sort(folders, std::greater{});
  for (std::size_t k = kDubCacheVideos; k < folders.size(); ++k) fs::remove_all(folders[k].second, ec);
}

}  // namespace

std::string dub_cache_name(std::string_view video) {
  const std::string_view trimmed = common::trim_unicode(video);
  if (trimmed.empty()) return "text";
  std::error_code ec;
  // Normalising makes "a/../v.mp4" and "v.mp4" from the same working folder share one cache
  // folder; if the path cannot be made absolute, the trimmed text itself is hashed.
  const fs::path absolute = fs::absolute(fs::path(trimmed), ec).lexically_normal();
  return common::sha256_hex("dub-cache-1\n" + (ec ? std::string(trimmed) : absolute.string())).substr(0, 32);
}

std::string dub_voice_identity(std::string_view voice, std::string_view reference_sha256, std::string_view ref_text) {
  if (voice != "clone") return std::string(voice);
  // Hashing the reference words means an edit to them gives a new identity, and so fresh clips,
  // even with the same recording.
  return "clone:" + std::string(reference_sha256) + ":" + common::sha256_hex(ref_text);
}

std::string dub_model_identity(const fs::path& home) {
  const auto revision = common::read_small_file(home / "hf/hub/models--k2-fsa--OmniVoice/refs/main", 256);
  const std::string_view trimmed = revision ? common::trim_unicode(*revision) : std::string_view();
  return trimmed.empty() ? std::string("unknown") : std::string(trimmed);
}

std::optional<fs::path> dub_cache_root() {
  auto folder = platform::ensure_app_subfolder(kDubCacheFolder);
  return folder ? std::optional(*folder) : std::nullopt;
}

std::optional<DubCacheRef> open_dub_cache(const fs::path& root, std::string_view video, std::string model,
                                          std::string voice) {
  const fs::path dir = root / dub_cache_name(video);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // symlink_status sees a link as a link, so a link standing in the folder's place is refused
  // rather than followed.
  if (ec || !fs::is_directory(fs::symlink_status(dir, ec))) return std::nullopt;
  // Dubbed now: the last of the videos to go.
  fs::last_write_time(dir, fs::file_time_type::clock::now(), ec);
  prune_videos(root);
  return DubCacheRef{dir.string(), std::move(model), std::move(voice)};
}

std::optional<std::pair<std::size_t, std::size_t>> parse_dub_counts(std::string_view line) {
  const std::string_view trimmed = common::trim_unicode(line);
  if (!trimmed.starts_with("KV_COUNTS ")) return std::nullopt;
  // 10 is the length of "KV_COUNTS ". "KV_COUNTS 3 5" gives {3, 5}, while a doubled blank ("3  5")
  // makes the second word fail.
  const std::string_view rest = trimmed.substr(10);
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto spoken = count_of(rest.substr(0, blank));
  const auto reused = count_of(rest.substr(blank + 1));
  if (!spoken || !reused) return std::nullopt;
  return std::pair{*spoken, *reused};
}

std::string dub_done_message(std::size_t spoken, std::size_t reused) {
  return "配音完成（新生成 " + std::to_string(spoken) + " 段，沿用 " + std::to_string(reused) + " 段）";
}

std::uint64_t dub_cache_bytes(const fs::path& root, const fs::path& separated) {
  return folder_bytes(root) + folder_bytes(separated);
}

std::expected<std::uint64_t, std::string> clear_dub_cache(const fs::path& root, const fs::path& separated) {
  // The answer is the size measured before removal, not a count of what was actually removed.
  const std::uint64_t before = dub_cache_bytes(root, separated);
  for (const fs::path& folder : {root, separated}) {
    if (folder.empty()) continue;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code remove_ec;
      fs::remove_all(entry.path(), remove_ec);
      if (remove_ec) return std::unexpected("无法清除缓存：" + remove_ec.message());
    }
    // A missing folder counts as already empty; any other error fails the clear, as does the first
    // entry that cannot be removed.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected("无法清除缓存：" + ec.message());
  }
  return before;
}

}  // namespace korvinta::omnivoice

// The last probes of local media files, so that a file the page has just
// probed is not probed a second time when it is exported. A probe counts only
// while the file is the one that was probed: same path, device, inode, size
// and modification time; a file rewritten or replaced since is probed again.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/file_signature.hpp"
#include "media/probe.hpp"

namespace korvinta::media {

class ProbeCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 16;
  explicit ProbeCache(std::size_t capacity = kDefaultCapacity);

  // The facts of `media`: from the cache while the file is unchanged, else
  // from `probe` (kept when the file did not change while it ran). Errors are
  // never kept. `ffprobe` is part of the key: another program may read a file
  // differently.
  std::expected<MediaInfo, std::string> get(const std::filesystem::path& ffprobe, const std::filesystem::path& media,
                                            const std::function<std::expected<MediaInfo, std::string>()>& probe);

  std::size_t size() const;

 private:
  struct Entry {
    std::string ffprobe;
    std::string path;
    FileSignature signature;
    MediaInfo info;
  };

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // the most recently used last
};

// probe_media_info through the cache; `run` is how ffprobe runs when the
// cache does not hold the file.
std::expected<MediaInfo, std::string> probe_media_info(ProbeCache& cache, const std::filesystem::path& ffprobe,
                                                       const std::filesystem::path& media, const FfprobeRun& run = {});

}  // namespace korvinta::media

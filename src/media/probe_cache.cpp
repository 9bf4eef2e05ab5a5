#include "media/probe_cache.hpp"

#include <algorithm>

namespace korvinta::media {

namespace fs = std::filesystem;

ProbeCache::ProbeCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t ProbeCache::size() const {
  const std::scoped_lock lock(mutex_);
  return entries_.size();
}

std::expected<MediaInfo, std::string> ProbeCache::get(
    const fs::path& ffprobe, const fs::path& media,
    const std::function<std::expected<MediaInfo, std::string>()>& probe) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(media, ec);
  const std::string key = (ec ? media : absolute).lexically_normal().string();
  const std::string program = ffprobe.string();
  const auto before = file_signature(media);
  if (before) {
    const std::scoped_lock lock(mutex_);
    const auto found = std::ranges::find_if(
        entries_, [&](const Entry& entry) { return entry.path == key && entry.ffprobe == program; });
    if (found != entries_.end()) {
      if (found->signature == *before) {
        // Moved to the back: the most recently used stays longest.
        std::rotate(found, found + 1, entries_.end());
        return entries_.back().info;
      }
      entries_.erase(found);
    }
  }
  auto info = probe();
  // Kept only when the file is still the one probed: a file written while
  // ffprobe read it may have been read half-written.
  if (info && before && file_signature(media) == before) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.path == key && entry.ffprobe == program; });
    if (entries_.size() >= capacity_) entries_.erase(entries_.begin());
    entries_.push_back(Entry{program, key, *before, *info});
  }
  return info;
}

std::expected<MediaInfo, std::string> probe_media_info(ProbeCache& cache, const fs::path& ffprobe,
                                                       const fs::path& media, const FfprobeRun& run) {
  return cache.get(ffprobe, media, [&] { return probe_media_info(ffprobe, media, run); });
}

}  // namespace korvinta::media

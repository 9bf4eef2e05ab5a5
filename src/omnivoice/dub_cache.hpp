// The spoken clips of earlier dubs, kept per video in the application's data
// folder ("dub-cache"), so that a dub after edits speaks again only the lines
// whose text, voice or model changed. The dubbing script keys each clip by
// those and the language, notes the speed it was spoken at, and takes it
// from the video's folder, or speaks it and keeps it there. A line moved in
// time keeps its clip: when its room (or the end of the line before it)
// asks for another speed, the kept clip's tempo is changed to fit, and only
// a change of more than a quarter faster or a fifth slower is spoken anew.
// A built-in voice's reference is kept too, so the lines spoken later sound
// like those kept. 清除缓存 of the voice settings empties the cache, and the
// separated backgrounds with it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvinta::omnivoice {

inline constexpr std::string_view kDubCacheFolder = "dub-cache";
// The clips of this many videos are kept; the least recently dubbed go first.
inline constexpr std::size_t kDubCacheVideos = 8;

// The folder name of one video's clips: the first 32 hex digits of the
// SHA-256 of its absolute path ("text" for lines read aloud without one).
std::string dub_cache_name(std::string_view video);

// What the script keys clips by besides text, language and speed: the voice
// ("female", "male", or a cloned voice by its recording's SHA-256 and the
// words said in it).
std::string dub_voice_identity(std::string_view voice, std::string_view reference_sha256, std::string_view ref_text);
// The model as installed: the revision the model cache names (refs/main),
// "unknown" without one.
std::string dub_model_identity(const std::filesystem::path& home);

// What the job file hands the script: the video's folder, the model and the voice.
struct DubCacheRef {
  std::string dir;
  std::string model;
  std::string voice;
};

// The video's folder in the cache, made when missing and marked as used
// now; the folders of videos beyond kDubCacheVideos go. `root` is the
// cache (the data folder's "dub-cache" in the application). Nothing when
// the folder cannot be made: the dub goes on without the cache.
std::optional<DubCacheRef> open_dub_cache(const std::filesystem::path& root, std::string_view video, std::string model,
                                          std::string voice);
// The application's cache folder, when the data folder can be used.
std::optional<std::filesystem::path> dub_cache_root();

// The script's count at its end, "KV_COUNTS <spoken> <reused>".
std::optional<std::pair<std::size_t, std::size_t>> parse_dub_counts(std::string_view line);
// "配音完成（新生成 N 段，沿用 M 段）".
std::string dub_done_message(std::size_t spoken, std::size_t reused);

// The bytes the cache holds (clips, references, separated backgrounds).
std::uint64_t dub_cache_bytes(const std::filesystem::path& root, const std::filesystem::path& separated);
// Empties the cache and the separated backgrounds; answers the bytes freed,
// or why something stayed ("无法清除缓存：{}").
std::expected<std::uint64_t, std::string> clear_dub_cache(const std::filesystem::path& root,
                                                          const std::filesystem::path& separated);

}  // namespace korvinta::omnivoice

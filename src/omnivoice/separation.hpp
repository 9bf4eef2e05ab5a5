// The separation step of a dub that keeps the background without the
// original voices: separate.py runs the voice separator over the video's
// sound and writes the background (FLAC, the model's rate and channels),
// which is kept in a cache in the voice folder under the video's file
// identity, so a second dub of the same video does not separate it again.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "files/file_identity.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {

inline constexpr std::string_view kSeparationMessage = "正在分离人声和背景声…";
inline constexpr std::string_view kSeparatedFolder = "separated";
// The backgrounds of this many videos are kept; the least recently used go first.
inline constexpr std::size_t kSeparatedCacheEntries = 3;
// The separator's rate and channels (htdemucs works on 44.1 kHz stereo).
inline constexpr std::uint32_t kSeparationRate = 44'100;
inline constexpr std::uint32_t kSeparationChannels = 2;

// The cached background's file name for this video and this model: the
// same file (device, inode, size, time) and model give the same name.
std::string separated_cache_name(const files::FileIdentity& video, std::string_view model_sha256);

// ffmpeg's commands around the script: the video's first sound stream put on
// the video's time line and decoded to interleaved 32-bit floats at the
// separator's rate and channels on standard output; those samples read back
// from standard input and written to `output` as FLAC.
std::vector<std::string> separation_decode_command(const std::string& ffmpeg, const std::string& video);
std::vector<std::string> separation_encode_command(const std::string& ffmpeg, const std::string& output);

// separate.json: compact, keys in ascending order.
struct SeparationJob {
  std::string model;
  std::string sha256;
  std::vector<std::string> decode;
  std::vector<std::string> encode;
  double seconds = 0;
};
std::expected<std::string, std::string> render_separation_job(const SeparationJob& job);

// The script's line handler: KV_STATUS sends its message, "KV_PROGRESS done
// total" sends "正在分离人声和背景声… N%".
void parse_separation_line(const AppHandle& app, std::string_view line);

struct SeparationRun {
  std::filesystem::path interpreter;
  std::filesystem::path home;  // the voice folder
  std::filesystem::path model;
  std::string ffmpeg;
  std::string video;  // absolute
  double seconds = 0;
  std::filesystem::path dub_dir;  // where the script and its output live while it runs
};

// The video's background without its voices: from the cache, else separated
// now (progress kSeparationMessage) and put in the cache. The script's own
// words when it fails, or the runner's text ("已取消" on cancel).
std::expected<std::filesystem::path, std::string> separate_background(const AppHandle& app, JobState& state,
                                                                      const SeparationRun& run);

}  // namespace korvinta::omnivoice

// The waveform strip's peaks, computed in the background for the video the
// page shows: ffmpeg decodes its sound outside the job slot (a dub or an
// export may run meanwhile), starting near the span the page asks for and
// moving there again when the page asks far away, and the page takes what
// is read so far each time it asks. A complete track is kept in the
// application's folder under the video's file identity, so the same file
// opens at once next time, and a changed file is read afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvinta::media {

// Where the service finds its programs and keeps its tracks; a test moves them.
struct PeakEnvironment {
  // ffmpeg and ffprobe, or why they cannot be had.
  std::function<std::expected<std::pair<std::string, std::string>, std::string>()> tools;
  // The folder of kept tracks; nothing keeps none.
  std::function<std::optional<std::filesystem::path>()> cache_dir;
  // How long an ask waits for its span while that is being read, so the
  // page gets a screen of peaks rather than an empty one and a second ask.
  std::chrono::milliseconds span_wait{300};
};
// The installed programs and the "peaks" folder of the application's data.
PeakEnvironment default_peak_environment();

inline constexpr std::string_view kPeaksFailedText = "无法读取声音：{}";
// The most columns one answer holds (a screen's width several times over).
inline constexpr std::uint32_t kMaxPeakColumns = 8192;
// How many tracks the folder keeps; the oldest go first.
inline constexpr std::size_t kKeptPeakTracks = 64;

struct PeakJob;

class PeakService {
 public:
  explicit PeakService(PeakEnvironment environment);
  ~PeakService();
  PeakService(const PeakService&) = delete;
  PeakService& operator=(const PeakService&) = delete;

  // What the strip draws of [from, to) seconds of `media` in `columns`
  // columns: {"state": "reading" | "ready" | "silent" | "failed",
  // "duration": seconds or null, "peaks": [low, high, ...] (peak_columns),
  // "error": text or null}; at most kMaxPeakColumns columns. Starts reading that file (and stops reading
  // another), or steers the reading to `from`, and waits up to the
  // environment's span_wait for the span to be read (a newer ask ends the
  // wait). Fails for a path that is no file.
  std::expected<nlohmann::ordered_json, std::string> peaks(const std::string& media, double from, double to,
                                                           std::uint32_t columns);

 private:
  // The reading of the file of `identity`: the current one, a finished one,
  // or a new one started from `from`; under `mutex_`.
  std::shared_ptr<PeakJob> job_for(const std::string& identity, const std::filesystem::path& path, double from);

  PeakEnvironment environment_;
  std::mutex mutex_;
  std::shared_ptr<PeakJob> current_;
  std::thread worker_;
  // Workers of files the page left, stopping; joined once they have.
  std::vector<std::pair<std::shared_ptr<PeakJob>, std::thread>> retired_;
  // The last few complete tracks, by file identity.
  std::vector<std::shared_ptr<PeakJob>> finished_;
};

}  // namespace korvinta::media

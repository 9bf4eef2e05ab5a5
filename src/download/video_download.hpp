// Video download: the yt-dlp command, its output lines and the file it wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "download/ytdlp_common.hpp"
#include "files/output_place.hpp"

namespace korvinta::download {

struct DownloadedVideo {
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<double> duration;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // "fileId", and "takenPath" when a file of the video's name stood in the
  // output folder and it went beside it.
  std::optional<files::PlacedFile> placed;
};

nlohmann::ordered_json to_json(const DownloadedVideo& video);

// The yt-dlp format selector of a quality key ("720", "1080", "best").
std::expected<std::string, std::string> quality_format_selector(std::string_view quality);

// The download command. `output_folder` is absolute; it is escaped where it
// becomes part of an output template, as is the result-path file.
process::Command build_ytdlp_download_args(std::string_view ytdlp, std::string_view ffmpeg,
                                           std::string_view output_folder, std::string_view last_download_file,
                                           std::string_view selector, std::string_view link,
                                           const std::optional<std::string>& proxy);

// What one run's line handler remembers between lines.
struct DownloadLineState {
  using Clock = std::chrono::steady_clock;
  std::optional<std::string> last_path;
  Clock::time_point last_percent_event;

  explicit DownloadLineState(Clock::time_point start) : last_percent_event(start - std::chrono::seconds(1)) {}
};

// Handles one output line of the download run: records a named file and
// answers the progress to report, if any. Percent reports are at least 200 ms
// apart.
std::optional<ProgressUpdate> ytdlp_download_line_progress(std::string_view line, DownloadLineState& state,
                                                           DownloadLineState::Clock::time_point now);

std::optional<std::string> parse_ytdlp_destination_line(std::string_view line);
std::optional<double> parse_ytdlp_download_percent(std::string_view line);

// The last non-empty line of "last-download.txt", or none.
std::optional<std::string> read_last_download_path(const std::filesystem::path& file);

// The downloaded file: an absolute path as it is, a relative one under the
// output folder; it must be an existing regular file.
std::expected<std::filesystem::path, std::string> resolve_downloaded_file(const std::filesystem::path& output_folder,
                                                                          std::string_view path_text);

}  // namespace korvinta::download

// Subtitle streams inside a video: listing them for the page and extracting
// one into an SRT file next to the video.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "files/output_place.hpp"
#include "process/job_slot.hpp"

namespace korvinta::exporter {

struct EmbeddedSubtitleTrack {
  std::uint32_t index = 0;
  std::string language;  // the tag as the report has it
  std::string name;      // for display
  std::string codec;
  bool text = true;  // false for picture subtitles
};
nlohmann::ordered_json to_json(const EmbeddedSubtitleTrack& track);

// The Chinese name of a language tag (trimmed, ASCII-folded); "" for und.
std::string track_language_name(std::string_view tag);

// Bitmap subtitle codecs (Blu-ray, DVD, DVB, XSUB), compared exactly.
bool is_image_subtitle_codec(std::string_view codec);

// The subtitle streams of an ffprobe report, in report order.
std::expected<std::vector<EmbeddedSubtitleTrack>, std::string> list_subtitle_tracks(std::string_view report);

// "<stem>.<lang>.extracted.srt" or "<stem>.extracted-<index>.srt" beside the video.
std::filesystem::path extracted_subtitle_path(const std::filesystem::path& video, std::string_view language,
                                              std::uint32_t index);

// ffmpeg's arguments for converting stream `index` of `video` to SRT.
std::vector<std::string> build_extract_args(const std::filesystem::path& video, std::uint32_t index,
                                            const std::filesystem::path& output);

// How many timing lines ("… --> …") the SRT file ffmpeg wrote holds: one a
// packet of the track, empty texts too. Read a line at a time.
std::uint64_t count_srt_timing_lines(const std::filesystem::path& file);

// Body of list_embedded_subtitles once the ffprobe to use is known.
std::expected<std::vector<EmbeddedSubtitleTrack>, std::string> list_embedded_subtitles(
    const std::filesystem::path& ffprobe, std::string_view path);

// Body of the job extract_embedded_subtitle (the caller holds the job slot),
// with the ffmpeg pair to use. Writes to `output_path` when one is given (a
// ".srt" name), else to extracted_subtitle_path; over a file there only when
// it is the one `replace` names (files::place_file). Answers where the
// track went.
std::expected<files::PlacedFile, std::string> extract_embedded_subtitle(
    const AppHandle& app, JobState& state, const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
    std::string_view video_path, std::uint32_t stream_index, std::optional<std::string_view> output_path = {},
    const std::optional<files::FileIdentity>& replace = {});

}  // namespace korvinta::exporter

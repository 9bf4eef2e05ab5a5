// Whether a file a job's ffmpeg wrote holds what it must, before it is given
// the user's name. ffmpeg ends with exit code 0 when only its trailer or the
// closing of its file failed (a disk that filled up at the end), and an MP3
// cut short keeps the header that gives its whole length: neither the exit
// code nor the header tells a whole file from a short one. What is decoded
// does.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/job_slot.hpp"

namespace korvinta::media {

// How far a whole output's length may lie from the plan, in seconds.
inline constexpr double kOutputDurationTolerance = 0.5;
// How much of a video output's end is decoded, in seconds: seeking in an
// MP4 is exact, and decoding the whole picture would take as long as a
// playback. An audio output is decoded whole.
inline constexpr double kVideoTailSeconds = 3.0;

enum class OutputKind { kAudio, kVideo };

struct OutputPlan {
  OutputKind kind = OutputKind::kAudio;
  // The length the output must have; none when it is not known (then only
  // the decoding is checked).
  std::optional<double> duration;
  // The output may also be longer: a stream the plan does not time (a
  // subtitle track whose last cue ends after the picture) lengthens it.
  bool or_longer = false;
};

// ffmpeg's arguments that decode `file` from `start` seconds on to nothing
// and report what they decoded on standard output ("-progress pipe:1").
std::vector<std::string> decode_check_args(const std::filesystem::path& file, double start);

// ffprobe's arguments that list the file's length and each stream's type
// and length, one line each ("format,<s>" and "stream,<type>,<s>"), so that
// one run of ffprobe says both.
std::vector<std::string> stream_lengths_args(const std::filesystem::path& file);
// The file's length in such a list: none when it gives none, or zero, a
// negative or not a finite number.
std::optional<double> media_length(std::string_view report);
// The end of the picture and the sound in such a list (the longest of
// them); none when it gives no length.
std::optional<double> media_end(std::string_view report);

// The media time of one of ffmpeg's "-progress" lines, "out_time_us=" or
// "out_time=", in seconds; none for any other line.
std::optional<double> parse_ffmpeg_out_time(std::string_view line);
// The media time the last such line of a progress report gives, in seconds;
// none when there is none (or it is below 0).
std::optional<double> decoded_seconds(std::string_view progress);

// Whether the output decodes, and to its planned length, under the job's
// controls: nothing when it is whole; else what is wrong with it, in words
// for the user's text ("已取消" when the job was cancelled meanwhile).
std::expected<void, std::string> check_media_output(const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& ffprobe,
                                                    const std::filesystem::path& file, const OutputPlan& plan,
                                                    JobState& state);

// ffprobe's arguments that count the packets of stream `index` of `media`.
std::vector<std::string> count_packets_args(const std::filesystem::path& media, std::uint32_t index);

// How many packets stream `index` of `media` holds, read to its end under
// the job's controls; none when ffprobe does not say (the runner's
// "已取消" as an error).
std::expected<std::optional<std::uint64_t>, std::string> count_stream_packets(const std::filesystem::path& ffprobe,
                                                                              const std::filesystem::path& media,
                                                                              std::uint32_t index, JobState& state);

}  // namespace korvinta::media

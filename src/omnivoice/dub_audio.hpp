// The media steps around the speech: the spoken clips joined into one track
// ("timeline.wav": placed on a timeline in timed mode, concatenated in
// continuous mode), and the final MP3 or video.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "files/output_place.hpp"
#include "omnivoice/dub_mix.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {

inline constexpr std::uint32_t kDubSampleRate = 24'000;
// The longest track the job makes: far below the 4 GiB a WAV header can
// describe, and checked before anything is allocated or written.
inline constexpr double kMaxTimelineSeconds = 12.0 * 3600.0;
inline constexpr std::string_view kTimelineTooLongText = "配音时长超过 12 小时，无法生成";

// Little-endian numbers of a RIFF file; `at` plus the width must lie inside.
std::uint16_t riff_u16(std::string_view bytes, std::size_t at);
std::uint32_t riff_u32(std::string_view bytes, std::size_t at);

// Where the samples of a clip lie in its bytes, or nothing when the clip is
// not a RIFF/WAVE file of PCM, mono, 24000 Hz, 16-bit with a "data" chunk.
struct ClipSamples {
  std::size_t offset = 0;  // of the first sample
  std::size_t count = 0;   // samples (pairs of bytes; an odd last byte is left out)
};
std::optional<ClipSamples> parse_clip(std::string_view bytes);

// A start in seconds as a sample position: below 0 taken as 0, rounded half
// away from zero, clamped to the 64-bit range.
std::uint64_t seconds_to_samples(double seconds);

// The 44-byte header of a WAV file: PCM (format tag 1) or float (tag 3).
std::string wav_header(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint64_t data_bytes);
// The header of a mono 16-bit 24000 Hz PCM file of `samples` samples.
std::string timeline_header(std::uint64_t samples);
// A whole WAV file of 32-bit float mono samples at `rate` (the ducking curve).
std::string float_wav(const std::vector<float>& samples, std::uint32_t rate);

// What the timed track holds: where each clip sounds and how long it is.
struct DubTimeline {
  std::vector<TimeSpan> clips;  // seconds, in line order
  std::uint64_t samples = 0;    // at kDubSampleRate
};

// The timed track: each clip at its line's start, but never before the end
// of the previous clip; silence in between and up to `duration`. The clips
// are read one at a time and written straight through, so memory holds one
// clip, whatever the track's length. Errors: "第 {} 段配音没有生成",
// "无法读取配音：{}", "配音格式不对：{}", "无法写入配音时间轴：{}" and
// kTimelineTooLongText.
std::expected<DubTimeline, std::string> build_dub_timeline(const std::vector<double>& starts, double duration,
                                                           const std::filesystem::path& dub_dir,
                                                           const std::filesystem::path& timeline);

// dub_dir/0000.wav ... for `count` lines.
std::vector<std::filesystem::path> collect_clip_paths(const std::filesystem::path& dub_dir, std::size_t count);

// ffmpeg's concat list: "file '<path>'" lines, "\" written as "/" and "'"
// as "'\''".
std::string concat_list(const std::vector<std::filesystem::path>& clips);

std::vector<std::string> concat_args(const std::string& list, const std::string& timeline);
std::vector<std::string> mp3_args(const std::string& timeline, const std::string& output);
std::vector<std::string> mux_args(const std::string& video, const std::string& timeline, const std::string& output);

// ffmpeg ended well but left nothing to put in the output's place.
inline constexpr std::string_view kDubFileMissingText = "配音结束了，但没有生成文件";

// Continuous mode: the clips joined in order without re-encoding.
std::expected<void, std::string> concat_dub_clips(const std::string& ffmpeg,
                                                  const std::vector<std::filesystem::path>& clips,
                                                  const std::filesystem::path& timeline,
                                                  const std::filesystem::path& dub_dir, JobState& state);
// The MP3 and the video with its sound replaced: ffmpeg writes a temporary
// file beside `output`, put in its place only when the run succeeded and
// the file is whole (an MP3 as long as the track, a video whose end
// decodes), and over a file there only when it is the one `replace` names
// (files::place_file); a finished file its folder refused is kept in the
// application's folder for it (files::PlacedFile::unplaced): the one last
// step of every output (outputs::finish_program_output).
// `seconds` is the track's length when it is known (a timed track is as
// long as the samples written); otherwise ffprobe reads it from the track.
std::expected<files::PlacedFile, common::Failure> export_dub_mp3(const std::string& ffmpeg, const std::string& ffprobe,
                                                                 const std::filesystem::path& timeline,
                                                                 const std::string& output,
                                                                 const std::optional<files::FileIdentity>& replace,
                                                                 JobState& state,
                                                                 std::optional<double> seconds = std::nullopt);
std::expected<files::PlacedFile, common::Failure> mux_dub_audio(const std::string& ffmpeg, const std::string& ffprobe,
                                                                const std::string& video,
                                                                const std::filesystem::path& timeline,
                                                                const std::string& output,
                                                                const std::optional<files::FileIdentity>& replace,
                                                                JobState& state);
// The dub mixed over a background (mix_args) into `output`, placed as the two
// above place theirs.
std::expected<files::PlacedFile, common::Failure> mix_dub_audio(const std::string& ffmpeg, const std::string& ffprobe,
                                                                const MixSpec& spec, const std::string& output,
                                                                const std::optional<files::FileIdentity>& replace,
                                                                JobState& state);

}  // namespace korvinta::omnivoice

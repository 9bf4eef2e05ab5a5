// The user's voice recordings ("samples" in the voice folder), the reference
// clip a cloned voice is made from ("voice-ref.wav" in the dubbing folder),
// and the two-pass loudness normalisation both get.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "process/job_slot.hpp"

namespace korvinta::omnivoice {

inline constexpr std::string_view kBadRecordingText = "录音数据无效";
inline constexpr std::size_t kMinRecordingBytes = 44;
inline constexpr std::size_t kMaxRecordingBytes = 3'000'000;

// Standard Base64 with canonical padding and nothing else inside; none for
// anything else.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The recording the page sent: trimmed, decoded, 44 to 3,000,000 bytes, a
// RIFF/WAVE file whose "fmt " chunk describes PCM (integer or float) with
// sane figures and which has a "data" chunk; else "录音数据无效".
std::expected<std::string, std::string> decode_voice_sample(std::string_view wav_base64);

// "voice-sample-<ms>.wav".
std::string voice_sample_name(std::int64_t unix_ms);

// The length of a RIFF/WAVE file's samples in seconds (whole frames of its
// "data" chunk, as far as the bytes go); none when it is no such file.
std::optional<double> wav_duration_seconds(std::string_view bytes);

// ffmpeg's loudnorm leaves audio shorter than 3 s almost silent. A clip
// shorter than this is measured and normalised played several times in a row
// and cut back to its own length after: the repeats hold the same sound at
// the same loudness, whereas padding with silence lowers the measured
// loudness (the blocks across the clip's end still pass the gate) and so
// raises the gain past the target, by up to 1.5 LU for a one-second clip.
inline constexpr double kLoudnessMinSeconds = 4.0;
// How many more times a clip of this length is played for loudnorm; 0 for a
// long clip or an unknown length.
int loudness_extra_loops(std::optional<double> seconds);

// The five figures of loudnorm's first pass: the JSON block in ffmpeg's
// error output, each a string member holding a finite number; none when any
// is missing.
struct LoudnessMeasurement {
  double input_i = 0;
  double input_tp = 0;
  double input_lra = 0;
  double input_thresh = 0;
  double target_offset = 0;
};
std::optional<LoudnessMeasurement> parse_loudness_measurement(std::string_view ffmpeg_stderr);
// The member as a finite number, when it is a string that reads as one.
std::optional<double> json_finite_number_field(const nlohmann::json& object, std::string_view key);
// The second pass's filter for a measurement.
std::string loudnorm_apply_filter(const LoudnessMeasurement& measured);

// Rewrites `file` (a WAV file) at -16 LUFS (mono, 24000 Hz, 16-bit), a short
// one too; an unusable measurement leaves it as it is. The passes run outside
// the job controls.
std::expected<void, std::string> normalize_reference_loudness(const std::string& ffmpeg,
                                                              const std::filesystem::path& file);

// Saves the recording as a new sample (earlier samples stay) and normalises
// it; answers its path. The body of `save_voice_sample`.
std::expected<std::string, std::string> store_voice_sample(std::string_view wav_base64);

// The first 10 s of the user's reference as "voice-ref.wav" in `dub_dir`,
// mono 24000 Hz 16-bit, loudness-normalised.
std::expected<std::filesystem::path, std::string> prepare_reference_audio(const std::string& ffmpeg,
                                                                          const std::string& ffprobe,
                                                                          const std::filesystem::path& reference,
                                                                          const std::filesystem::path& dub_dir,
                                                                          JobState& state);

}  // namespace korvinta::omnivoice

// The background a dub keeps under the new voice: nothing (the original track
// replaced, as a plain dub does), the original track lowered while each
// dubbed line plays, or the track with its voices removed by the separator.
// The mix is one ffmpeg pass over the bed and the dub timeline; everything
// here is pure: the gain curve of the lowered bed, the format the result
// keeps, the filter graph and ffmpeg's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/probe.hpp"

namespace korvinta::omnivoice {

enum class Background { kReplace, kDuck, kSeparate };

// "replace", "duck" or "separate"; nothing for any other text.
std::optional<Background> parse_background(std::string_view text);

inline constexpr std::string_view kBackgroundNeedsVideoText =
    "保留背景声需要原视频。请先下载或选择视频，或把背景声改为「替换为配音」。";
inline constexpr std::string_view kBackgroundNoSoundText =
    "这个视频没有声音，无法保留背景声。请把背景声改为「替换为配音」。";
inline constexpr std::string_view kBackgroundFormatText = "无法读取视频声音的采样率和声道，无法保留背景声。";

// Where something sounds, in seconds of the dub's track.
struct TimeSpan {
  double start = 0;
  double end = 0;
  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

// How far the bed goes down under a dubbed line, how long it takes to go
// down before the line and to come back after it, and the shortest pause
// between two lines that lets it come back in between (a shorter one keeps
// it down, so it never swells for a breath).
inline constexpr double kDuckDecibels = -18.0;
inline constexpr double kDuckRampSeconds = 0.3;
inline constexpr double kDuckJoinGapSeconds = 1.0;
// Samples per second of the gain curve; ffmpeg resamples it to the bed's rate.
inline constexpr std::uint32_t kDuckEnvelopeRate = 1000;

// The stretches the bed is lowered for: the clips' spans in order of their
// start, those closer together than kDuckJoinGapSeconds joined into one.
std::vector<TimeSpan> duck_spans(std::vector<TimeSpan> clips);

// The bed's gain over `seconds`, kDuckEnvelopeRate values a second: 1 away
// from the spans, kDuckDecibels inside them, and ramps of kDuckRampSeconds,
// even in decibels, that end where a span starts and start where it ends.
std::vector<float> duck_envelope(const std::vector<TimeSpan>& spans, double seconds);

// The sound of the result: the bed's own rate and channels, as far as the
// output's codec carries them.
struct MixFormat {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::string layout;  // ffmpeg's name of the channel layout
  friend bool operator==(const MixFormat&, const MixFormat&) = default;
};

enum class MixTarget { kMp3, kVideo };

// The original's rate and layout kept; an MP3 carries at most two channels
// (more are mixed down to stereo) and only MPEG rates (88.2 and 176.4 kHz
// become 44.1 kHz, anything else it lacks 48 kHz); AAC in a video carries up
// to eight channels and rates up to 96 kHz. A layout ffprobe does not name
// is ffmpeg's usual one for the channel count.
MixFormat mix_format(const media::AudioFormat& bed, MixTarget target);

// The channels the voice is placed in: the centre where the layout has one,
// else the front left and right pair (or the one channel of mono).
std::vector<std::uint32_t> voice_channels(const MixFormat& format);

// What one mix reads and writes.
struct MixSpec {
  Background background = Background::kDuck;  // kDuck or kSeparate
  // The file the bed is read from: the video (duck) or the separated
  // background (separate); its first audio stream.
  std::string bed;
  // A video output: the video whose first picture stream is copied.
  std::optional<std::string> picture;
  std::string timeline;                 // the dub track: mono, 16-bit, 24 kHz
  std::optional<std::string> envelope;  // duck: float_wav of duck_envelope
  MixFormat format;
  std::uint64_t length = 0;  // samples at format.sample_rate, the length of the result
};

// Input numbers of the mix's files, in the order mix_args hands them over.
struct MixInputs {
  int bed = 0;
  int voice = 0;
  std::optional<int> envelope;
};

// The filter graph: the bed put on the video's time line (a stream that
// starts late or early, as after a trim, is padded or cut at its start, so it
// stays with the picture), converted to the result's format, multiplied by
// the gain curve (duck), the voice at its own level in voice_channels(), both
// made exactly `length` samples long and summed, and a limiter that keeps
// the sum's peaks at -2 dBFS
// (so its true peak stays at -1 dBTP). Its output is labelled [out].
std::string build_mix_graph(const MixSpec& spec, const MixInputs& inputs);

// ffmpeg's arguments for the mix into `output`: an MP3 at 192 kbit/s, or the
// picture copied with the mix as its one sound track (AAC).
std::vector<std::string> mix_args(const MixSpec& spec, const std::string& output);

}  // namespace korvinta::omnivoice

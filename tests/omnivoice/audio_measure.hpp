// Measuring what a dub wrote with the system's ffmpeg: clips made from
// lavfi sources, a file's samples, the level of one channel in one band over
// a stretch of time, the true peak, the sound's rate and channels.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/numbers.hpp"
#include "media/probe.hpp"
#include "process/probe.hpp"

namespace korvinta::omnivoice::testing {

// ffmpeg's (or ffprobe's) standard output; a failure fails the test.
inline std::string run_media(const std::string& program, std::vector<std::string> args) {
  using namespace std::chrono_literals;
  auto done =
      process::run_probe({.program = program, .args = std::move(args), .time_limit = 90s, .output_cap = 64 << 20});
  EXPECT_TRUE(done && done->succeeded()) << program << ": " << (done ? done->stderr_text : done.error());
  return done ? done->stdout_text : std::string();
}

inline std::string run_media_stderr(std::vector<std::string> args) {
  using namespace std::chrono_literals;
  auto done = process::run_probe({.program = "ffmpeg", .args = std::move(args), .time_limit = 90s});
  EXPECT_TRUE(done && done->succeeded()) << (done ? done->stderr_text : done.error());
  return done ? done->stderr_text : std::string();
}

// A clip of `seconds`: a small picture and a sound that aevalsrc makes from
// `channels` ("|" between the channels' expressions) at `rate` in `layout`,
// as AAC at 256 kbit/s.
inline std::filesystem::path lavfi_video(const std::filesystem::path& file, double seconds, const std::string& channels,
                                         int rate = 48000, const std::string& layout = "stereo") {
  const std::string length = common::format_fixed(seconds, 3);
  run_media("ffmpeg", {"-v",
                       "error",
                       "-y",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc=size=160x120:rate=10:duration=" + length,
                       "-f",
                       "lavfi",
                       "-i",
                       "aevalsrc='" + channels + "':s=" + std::to_string(rate) + ":c=" + layout + ":d=" + length,
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-c:a",
                       "aac",
                       "-b:a",
                       "256k",
                       file.string()});
  return file;
}

// The first sound stream as ffmpeg decodes it, put on the file's time line
// as a player does, interleaved floats at `rate`.
inline std::vector<float> decoded_samples(const std::filesystem::path& file, int channels, int rate) {
  const std::string raw =
      run_media("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0",
                           "-ac", std::to_string(channels), "-ar", std::to_string(rate), "-f", "f32le", "-"});
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

// Where in [from, to) seconds `channel` has its loudest sample.
inline double loudest_at(const std::vector<float>& samples, int channels, int channel, int rate, double from,
                         double to) {
  std::size_t best = 0;
  float loudest = -1;
  const auto first = static_cast<std::size_t>(from * rate);
  const auto last = std::min(samples.size() / channels, static_cast<std::size_t>(to * rate));
  for (std::size_t i = first; i < last; ++i) {
    const float value = std::fabs(samples[i * channels + channel]);
    if (value > loudest) {
      loudest = value;
      best = i;
    }
  }
  return static_cast<double>(best) / rate;
}

// One channel of a file after `filters` (ffmpeg's syntax, run over the whole
// file), as floats at the file's own rate. A test measures the same file in
// many windows and channels: each file and chain is decoded once, every
// channel of it in the same run, and again only when the file has changed.
struct FilteredChannel {
  int rate = 0;
  std::vector<float> samples;
};
inline const FilteredChannel& filtered_channel(const std::filesystem::path& file, int channel,
                                               const std::string& filters) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec).time_since_epoch().count();
  const auto size = std::filesystem::file_size(file, ec);
  const auto key_of = [&](int c) {
    return file.string() + '\n' + std::to_string(c) + '\n' + filters + '\n' + std::to_string(written) + '\n' +
           std::to_string(size);
  };
  static std::map<std::string, FilteredChannel> decoded;
  if (const auto found = decoded.find(key_of(channel)); found != decoded.end()) return found->second;

  // The filters work on each channel apart, so all of them are filtered
  // together and taken apart afterwards.
  std::string chain = "aresample=async=1:first_pts=0";
  if (!filters.empty()) chain += "," + filters;
  // A WAV of floats: its header carries the channels and the rate, its data
  // chunk the samples.
  const std::string wav = run_media("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-af", chain,
                                               "-c:a", "pcm_f32le", "-map_metadata", "-1", "-f", "wav", "-"});
  const auto data = wav.find("data");
  if (wav.size() < 28 || data == std::string::npos || data + 8 > wav.size()) {
    ADD_FAILURE() << "no samples decoded from " << file;
    return decoded[key_of(channel)];
  }
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::memcpy(&channels, wav.data() + 22, sizeof channels);
  std::memcpy(&rate, wav.data() + 24, sizeof rate);
  if (channel < 0 || channel >= channels) {
    ADD_FAILURE() << file << " has no channel " << channel << " of " << channels;
    return decoded[key_of(channel)];
  }
  const std::size_t frames = (wav.size() - data - 8) / (sizeof(float) * channels);
  const char* first = wav.data() + data + 8;
  for (int c = 0; c < channels; ++c) {
    FilteredChannel one{static_cast<int>(rate), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
      std::memcpy(&one.samples[i], first + (i * channels + static_cast<std::size_t>(c)) * sizeof(float), sizeof(float));
    }
    decoded[key_of(c)] = std::move(one);
  }
  return decoded[key_of(channel)];
}

// The RMS level in dBFS of one channel over [start, end) seconds, after
// `filters` (run over the whole file first, so they have settled by the
// window's start), as ffmpeg's astats gives it: -inf for silence.
inline double level_db(const std::filesystem::path& file, int channel, const std::string& filters, double start,
                       double end) {
  const auto& [rate, samples] = filtered_channel(file, channel, filters);
  const auto first = std::min(samples.size(), static_cast<std::size_t>(std::llround(start * rate)));
  const auto last = std::min(samples.size(), static_cast<std::size_t>(std::llround(end * rate)));
  if (first >= last) {
    ADD_FAILURE() << "no samples in [" << start << ", " << end << ") of " << file;
    return 0;
  }
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return 10 * std::log10(sum / static_cast<double>(last - first));
}

// Four cascaded filters of one kind: a band cut off steeply, so a tone on
// the other side of it does not count.
inline std::string steep(const std::string& filter) { return filter + "," + filter + "," + filter + "," + filter; }

// The true peak in dBTP, as EBU R 128's meter gives it.
inline double true_peak_db(const std::filesystem::path& file) {
  const std::string log = run_media_stderr({"-hide_banner", "-nostats", "-i", file.string(), "-map", "0:a:0", "-af",
                                            "ebur128=peak=true", "-f", "null", "-"});
  const auto section = log.rfind("True peak:");
  const auto at = log.find("Peak:", section + 10);
  if (section == std::string::npos || at == std::string::npos) {
    ADD_FAILURE() << "no true peak in " << log;
    return 0;
  }
  return std::stod(log.substr(at + 5));
}

// The first sound stream's rate, channels and layout, and the file's length.
struct SoundOf {
  media::AudioFormat format;
  double duration = 0;
};
inline SoundOf sound_of(const std::filesystem::path& file) {
  const std::string out = run_media("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "stream=sample_rate,channels,channel_layout:format=duration", "-of",
                                                "default=noprint_wrappers=1", file.string()});
  SoundOf sound;
  std::size_t at = 0;
  while (at < out.size()) {
    const auto end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "sample_rate") sound.format.sample_rate = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "channels") sound.format.channels = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "channel_layout") sound.format.layout = value;
    if (key == "duration") sound.duration = std::stod(value);
  }
  return sound;
}

}  // namespace korvinta::omnivoice::testing

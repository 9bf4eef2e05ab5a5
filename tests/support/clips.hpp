// Tiny media clips made with the real ffmpeg (lavfi testsrc and sine), kept in
// the build folder and shared by the test processes: each clip is written to
// a temporary name and renamed into place, so parallel tests never see half
// a clip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/probe.hpp"
#include "support/build_dir.hpp"

namespace korvinta::testing {

inline const std::filesystem::path kFfmpeg = "/usr/bin/ffmpeg";
inline const std::filesystem::path kFfprobe = "/usr/bin/ffprobe";

inline std::filesystem::path clip_dir() {
  auto dir = build_dir() / "test-clips" / "export";
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs a program to its end; the test fails on a non-zero exit.
inline process::ProbeOutput run_tool(const std::filesystem::path& program, std::vector<std::string> args) {
  process::ProbeCommand command{.program = program.string(),
                                .args = std::move(args),
                                .time_limit = std::chrono::seconds(60),
                                .output_cap = 8 << 20,
                                .env = {}};
  auto run = process::run_probe(command);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
  if (!run) return {};
  EXPECT_TRUE(run->succeeded()) << run->stderr_text;
  return *run;
}

// The clip `name`, made by ffmpeg with `args` (the output path is appended).
inline std::filesystem::path make_clip(const std::string& name, std::vector<std::string> args) {
  const auto path = clip_dir() / name;
  if (std::filesystem::exists(path)) return path;
  const auto temp = clip_dir() / (std::to_string(::getpid()) + "-" + name);
  std::vector<std::string> full{"-y", "-hide_banner", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back(temp.string());
  run_tool(kFfmpeg, full);
  std::filesystem::rename(temp, path);
  return path;
}

inline std::vector<std::string> testsrc(const std::string& size = "320x240", int seconds = 2) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds)};
}
inline std::vector<std::string> sine(int seconds = 2) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
}
inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An MP4 with H.264 and AAC.
inline std::filesystem::path mp4_with_aac() {
  return make_clip(
      "aac.mp4",
      join({testsrc(),
            sine(),
            {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}}));
}
// An MKV with Opus and an odd picture size (321×241).
inline std::filesystem::path mkv_with_opus() {
  return make_clip("opus.mkv", join({testsrc("321x241"), sine(), {"-c:v", "ffv1", "-c:a", "libopus", "-shortest"}}));
}
// A video without sound.
inline std::filesystem::path silent_mp4() {
  return make_clip("silent.mp4", join({testsrc(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}}));
}
// A 3-second video and a 5-second dub.
inline std::filesystem::path three_second_mp4() {
  return make_clip("three.mp4",
                   join({testsrc("320x240", 3),
                         sine(3),
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}}));
}
inline std::filesystem::path five_second_dub() { return make_clip("dub.wav", sine(5)); }
// A minute of video with sound: an export of it runs long enough to be
// stopped halfway.
inline std::filesystem::path one_minute_mp4() {
  return make_clip("minute.mp4",
                   join({testsrc("320x240", 60),
                         sine(60),
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}}));
}

inline std::string small_srt() {
  return "1\n00:00:00,000 --> 00:00:03,000\n字幕 Subtitle\n\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n";
}

// An MKV with four subtitle tracks: subrip tagged eng titled English, ass
// tagged chi, subrip with no tags, subrip tagged und.
inline std::filesystem::path mkv_with_subtitles() {
  const auto srt = clip_dir() / "tracks-source.srt";
  if (!std::filesystem::exists(srt)) {
    const auto temp = clip_dir() / (std::to_string(::getpid()) + "-tracks-source.srt");
    std::ofstream(temp) << small_srt();
    std::filesystem::rename(temp, srt);
  }
  return make_clip("tracks.mkv", join({testsrc(),
                                       {"-i", srt.string(), "-i", srt.string(), "-i", srt.string(), "-i", srt.string()},
                                       {"-map",
                                        "0:v",
                                        "-map",
                                        "1",
                                        "-map",
                                        "2",
                                        "-map",
                                        "3",
                                        "-map",
                                        "4",
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-c:s:0",
                                        "srt",
                                        "-c:s:1",
                                        "ass",
                                        "-c:s:2",
                                        "srt",
                                        "-c:s:3",
                                        "srt",
                                        "-metadata:s:s:0",
                                        "language=eng",
                                        "-metadata:s:s:0",
                                        "title=English",
                                        "-metadata:s:s:1",
                                        "language=chi",
                                        "-metadata:s:s:3",
                                        "language=und"}}));
}

// The frame at `seconds` as RGB24 bytes.
inline std::string frame_rgb(const std::filesystem::path& video, double seconds) {
  return run_tool(kFfmpeg, {"-hide_banner", "-loglevel", "error", "-ss", std::to_string(seconds), "-i", video.string(),
                            "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
      .stdout_text;
}

// Mean absolute difference of two RGB24 frames of `width` pixels per row over
// the box [x0, x1) × [y0, y1).
inline double mean_difference(const std::string& a, const std::string& b, int width, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3 + c;
        if (i >= a.size() || i >= b.size()) return 1e9;
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                        static_cast<int>(static_cast<unsigned char>(b[i])));
        ++n;
      }
    }
  }
  return n ? sum / n : 0;
}

}  // namespace korvinta::testing

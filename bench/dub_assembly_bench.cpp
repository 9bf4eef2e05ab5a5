// The timed dub assembly: 2,000 clips (1.8 s each, mono 16-bit 24 kHz) placed
// into a one-hour timeline, beside ffmpeg's bare concatenation of the same
// clips without re-encoding. Prints both times, their ratio and the peak
// memory of this process (the assembly reads one clip at a time).
//
//   dub_assembly_bench [clips] [seconds per clip]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "omnivoice/dub_audio.hpp"
#include "process/runner.hpp"

namespace fs = std::filesystem;
using korvinta::omnivoice::build_dub_timeline;
using korvinta::omnivoice::collect_clip_paths;
using korvinta::omnivoice::concat_args;
using korvinta::omnivoice::concat_list;
using korvinta::omnivoice::timeline_header;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int clips = argc > 1 ? std::atoi(argv[1]) : 2000;
  const double clip_seconds = argc > 2 ? std::atof(argv[2]) : 1.8;
  const fs::path dir = fs::temp_directory_path() / ("korvinta-dub-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // Every clip: a WAV header and a sawtooth, so the bytes are not all zero.
  const auto samples = static_cast<std::uint64_t>(clip_seconds * 24000);
  std::string clip = timeline_header(samples);
  for (std::uint64_t i = 0; i < samples; ++i) {
    const auto value = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    clip.push_back(static_cast<char>(value & 0xFF));
    clip.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  const auto paths = collect_clip_paths(dir, static_cast<std::size_t>(clips));
  std::vector<double> starts;
  for (int i = 0; i < clips; ++i) {
    std::ofstream(paths[static_cast<std::size_t>(i)], std::ios::binary) << clip;
    starts.push_back(i * clip_seconds);
  }
  const double duration = clips * clip_seconds;

  auto start = std::chrono::steady_clock::now();
  auto built = build_dub_timeline(starts, duration, dir, dir / "timeline.wav");
  const double assembly = seconds_since(start);
  if (!built) {
    std::fprintf(stderr, "assembly failed: %s\n", built.error().c_str());
    return 1;
  }
  const long assembly_peak = peak_kib(RUSAGE_SELF);

  std::ofstream(dir / "concat.txt") << concat_list(paths);
  korvinta::JobState state;
  start = std::chrono::steady_clock::now();
  auto joined = korvinta::process::run_process_captured(
      {"ffmpeg", concat_args((dir / "concat.txt").string(), (dir / "concat.wav").string())}, state);
  const double concat = seconds_since(start);
  if (!joined) {
    std::fprintf(stderr, "ffmpeg concat failed: %s\n", joined.error().c_str());
    return 1;
  }

  std::printf("clips: %d of %.1f s (timeline %.0f s, %.1f MiB)\n", clips, clip_seconds, duration,
              static_cast<double>(fs::file_size(dir / "timeline.wav")) / 1048576.0);
  std::printf("assembly: %.3f s, peak memory %.1f MiB\n", assembly, static_cast<double>(assembly_peak) / 1024.0);
  std::printf("ffmpeg concat: %.3f s, peak memory %.1f MiB\n", concat,
              static_cast<double>(peak_kib(RUSAGE_CHILDREN)) / 1024.0);
  std::printf("ratio assembly / concat: %.2f (goal <= 1.20)\n", assembly / concat);
  fs::remove_all(dir);
  return 0;
}

// How fast the child-process runner moves output: a child writes 32 MB of
// short lines; the figures of the runner (lines and megabytes per second,
// every line handed to a handler) are printed beside the same child writing
// to /dev/null.
#include <chrono>
#include <cstdio>
#include <string>

#include "process/runner.hpp"

namespace {

using korvinta::JobState;
using korvinta::process::Command;
using korvinta::process::Stream;

constexpr const char* kLines = "yes 0123456789abcdef | head -c 32000000";
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  JobState state;
  double best_runner = 1e9;
  double best_null = 1e9;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    lines = 0;
    bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    auto result = korvinta::process::run_process_streaming(Command{"/bin/sh", {"-c", kLines}, std::nullopt, {}}, state,
                                                           [&](Stream, std::string_view line) {
                                                             ++lines;
                                                             bytes += line.size() + 1;
                                                           });
    const double elapsed = seconds_since(start);
    if (!result) {
      std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
      return 1;
    }
    best_runner = std::min(best_runner, elapsed);

    const auto null_start = std::chrono::steady_clock::now();
    auto to_null = korvinta::process::run_process_captured(
        Command{"/bin/sh", {"-c", std::string(kLines) + " > /dev/null"}, std::nullopt, {}}, state);
    if (!to_null) {
      std::fprintf(stderr, "run failed: %s\n", to_null.error().c_str());
      return 1;
    }
    best_null = std::min(best_null, seconds_since(null_start));
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("child output: %zu lines, %.1f MB (best of %d rounds)\n", lines, mb, kRounds);
  std::printf("run_process_streaming: %.3f s, %.0f lines/s, %.1f MB/s\n", best_runner,
              static_cast<double>(lines) / best_runner, mb / best_runner);
  std::printf("same child to /dev/null: %.3f s, %.1f MB/s\n", best_null, mb / best_null);
  std::printf("runner time / plain child time: %.2f\n", best_runner / best_null);
  return 0;
}

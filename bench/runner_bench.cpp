// How fast and how lean the child-process runner moves output: a child writes
// 32 MB of 17-byte lines, and each line goes to a handler. Beside it, in the
// same run, the bare baseline: the same child read by a plain 64 KiB read loop
// that calls a function per line. Each measurement runs in a fresh process of
// its own, so its peak resident memory is its own; the two kinds take turns
// and the medians are printed with their ratio.
//
//   runner_bench [rounds, default 7]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fresh_process.hpp"
#include "process/runner.hpp"

extern char** environ;

namespace {

using korvinta::JobState;
using korvinta::process::Command;
using korvinta::process::Stream;
using Clock = std::chrono::steady_clock;
using korvinta::bench::median;

constexpr const char* kLines = "yes 0123456789abcdef | head -c 32000000";
constexpr std::size_t kReadSize = 64 * 1024;

struct Figures {
  double seconds = 0;
  double peak_mib = 0;
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

double peak_mib() { return korvinta::bench::status_mib("VmHWM:"); }

// What the handler of a job does at the least: look at the line.
std::size_t g_lines = 0;
std::size_t g_bytes = 0;
[[gnu::noinline]] void count_line(std::string_view line) {
  ++g_lines;
  g_bytes += line.size() + 1;
}

Figures measure_runner() {
  JobState state;
  const auto start = Clock::now();
  auto result = korvinta::process::run_process_streaming(
      Command{"/bin/sh", {"-c", kLines}, std::nullopt, {}}, state,
      [](Stream, std::string_view line) { count_line(line); }, korvinta::process::StdoutCapture::kTail);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "run failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  return Figures{seconds, peak_mib(), g_lines, g_bytes};
}

// The baseline: start the same child, read its stdout 64 KiB at a time and
// call a function per line; a line split by a read is put together.
Figures measure_bare() {
  const auto start = Clock::now();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const char* argv[] = {"/bin/sh", "-c", kLines, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::vector<char> buffer(kReadSize);
  std::string pending;
  while (true) {
    const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        count_line(chunk.substr(0, newline));
      } else {
        pending.append(chunk.substr(0, newline));
        count_line(pending);
        pending.clear();
      }
      chunk.remove_prefix(newline + 1);
    }
  }
  if (!pending.empty()) count_line(pending);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return Figures{seconds, peak_mib(), g_lines, g_bytes};
}

// Runs one measurement in a fresh process of this program.
Figures measure_in_child(const char* kind) {
  const std::string text = korvinta::bench::run_self({"--one", kind});
  Figures figures;
  if (std::sscanf(text.c_str(), "%lf %lf %zu %zu", &figures.seconds, &figures.peak_mib, &figures.lines,
                  &figures.bytes) != 4) {
    std::fprintf(stderr, "the %s measurement failed\n", kind);
    std::exit(1);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--one") {
    const Figures f = std::string_view(argv[2]) == "runner" ? measure_runner() : measure_bare();
    std::printf("%.6f %.3f %zu %zu\n", f.seconds, f.peak_mib, f.lines, f.bytes);
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<double> runner_s, runner_mib, bare_s, bare_mib;
  Figures last;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so neither always meets a warm cache.
    for (const char* kind : round % 2 == 0 ? std::vector{"runner", "bare"} : std::vector{"bare", "runner"}) {
      const Figures f = measure_in_child(kind);
      (std::string_view(kind) == "runner" ? runner_s : bare_s).push_back(f.seconds);
      (std::string_view(kind) == "runner" ? runner_mib : bare_mib).push_back(f.peak_mib);
      last = f;
    }
  }
  const double mb = static_cast<double>(last.bytes) / 1e6;
  std::printf("child output: %zu lines of 17 bytes, %.1f MB; medians of %d rounds\n", last.lines, mb, rounds);
  std::printf("                              time       peak memory of the process\n");
  std::printf("run_process_streaming     %8.3f s   %8.1f MiB\n", median(runner_s), median(runner_mib));
  std::printf("bare 64 KiB read loop     %8.3f s   %8.1f MiB\n", median(bare_s), median(bare_mib));
  std::printf("ratio                     %8.2f     %8.2f\n", median(runner_s) / median(bare_s),
              median(runner_mib) / median(bare_mib));
  return 0;
}

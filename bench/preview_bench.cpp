// The subtitle preview of a file just under its 5 MiB cap, beside the bare
// baseline of reading that file and counting its lines, and the memory the
// process keeps after ten previews answered from the blocking pool (its 32
// threads, as the application has them) with the allocator bounded as the
// application bounds it, beside glibc's default. Each measurement runs in a
// fresh process of its own, so its peak and resident memory are its own.
//
//   preview_bench [rounds, default 7]
//   preview_bench --copy BYTES   what copying BYTES into fresh and into used pages costs here
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "common/read_file.hpp"
#include "fresh_process.hpp"
#include "platform/allocator.hpp"
#include "platform/webview/bridge.hpp"
#include "subtitle/srt_file.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvinta::bench::median;
using korvinta::bench::run_self;
using korvinta::bench::status_mib;

namespace {

constexpr std::size_t kBlockingThreads = 32;
constexpr int kCalls = 10;

std::string srt_text(std::size_t target_bytes) {
  std::string text;
  for (int i = 0; text.size() < target_bytes; ++i) {
    const int ms = (i * 250) % 59000;
    text += fmt::format("{}\n00:00:{:02},{:03} --> 00:00:{:02},{:03}\n第 {} 行字幕 line {}\n\n", i + 1, ms / 1000,
                        ms % 1000, (ms + 200) / 1000, (ms + 200) % 1000, i + 1, i + 1);
  }
  text.resize(target_bytes);
  return text;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The preview's body with its JSON answer; prints seconds, peak MiB, answer bytes.
int one_preview(const char* path) {
  const auto start = Clock::now();
  const auto answer = korvinta::subtitle::preview_subtitle(path);
  const double seconds = seconds_since(start);
  if (!answer) return 1;
  fmt::print("{:.6f} {:.3f} {}\n", seconds, status_mib("VmHWM:"), answer->size());
  return 0;
}

// The preview's stages one by one: reading the file, turning its bytes into
// text, writing the answer, and the window's ASCII envelope of that answer
// (made on the worker before the answer goes to the page); prints seconds of
// each.
int one_staged(const char* path) {
  auto start = Clock::now();
  auto bytes =
      korvinta::common::read_user_file(path, korvinta::subtitle::kSubtitleFileCap, korvinta::subtitle::kSubtitleLabel);
  if (!bytes) return 1;
  const double read = seconds_since(start);
  start = Clock::now();
  const std::string text = korvinta::subtitle::decode_subtitle_bytes(std::move(*bytes));
  const double decode = seconds_since(start);
  start = Clock::now();
  const std::string answer = korvinta::subtitle::subtitle_preview_json(text);
  const double json = seconds_since(start);
  start = Clock::now();
  const std::string envelope = korvinta::platform::resolve_envelope_ascii(answer);
  const double ascii = seconds_since(start);
  fmt::print("{:.6f} {:.6f} {:.6f} {:.6f}\n", read, decode, json, ascii);
  return 0;
}

// The baseline: read the file whole and count its lines.
int one_bare(const char* path) {
  const auto start = Clock::now();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const double seconds = seconds_since(start);
  fmt::print("{:.6f} {:.3f} {}\n", seconds, status_mib("VmHWM:"), lines);
  return 0;
}

// Ten previews, one after the other, each on a worker of a 32-thread pool and
// its answer dropped on the calling thread, as the window drops it; prints
// the resident MiB when idle and after the ten calls.
int one_held(const char* path, bool bounded) {
  if (bounded) korvinta::platform::bound_allocator_memory();
  asio::thread_pool pool(kBlockingThreads);
  // Let every worker start and wait, so the idle figure holds their stacks.
  for (std::size_t i = 0; i < kBlockingThreads; ++i) asio::post(pool, [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double idle = status_mib("VmRSS:");
  for (int i = 0; i < kCalls; ++i) {
    std::promise<std::string> answer;
    auto future = answer.get_future();
    asio::post(pool, [&] {
      auto preview = korvinta::subtitle::preview_subtitle(path);
      answer.set_value(preview ? std::move(*preview) : std::string());
    });
    if (future.get().empty()) return 1;
  }
  fmt::print("{:.3f} {:.3f}\n", idle, status_mib("VmRSS:"));
  std::fflush(stdout);
  std::_Exit(0);  // the pool's threads are not waited for
}

// What copying a block of `bytes` costs on this machine: into pages the
// process has never touched (each page is faulted in and zeroed by the
// kernel first) and into the same pages again; prints the medians in ms. The
// web engine copies a large answer into fresh blocks several times on its way
// to the page, so the first figure sets what each such copy costs here.
int one_copy(const char* bytes_text) {
  const auto bytes = static_cast<std::size_t>(std::strtoull(bytes_text, nullptr, 10));
  if (bytes == 0) return 1;
  const std::string source(bytes, 'a');
  std::vector<double> fresh, in_use;
  for (int i = 0; i < 7; ++i) {
    auto start = Clock::now();
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return 1;
    std::memcpy(block, source.data(), bytes);
    fresh.push_back(seconds_since(start) * 1000);
    start = Clock::now();
    std::memcpy(block, source.data(), bytes);
    in_use.push_back(seconds_since(start) * 1000);
    ::munmap(block, bytes);
  }
  fmt::print("{:.2f} {:.2f}\n", median(fresh), median(in_use));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--copy") return one_copy(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--preview") return one_preview(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--bare") return one_bare(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--stages") return one_staged(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--held") return one_held(argv[2], true);
  if (argc == 3 && std::string_view(argv[1]) == "--held-default") return one_held(argv[2], false);

  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path dir = fs::temp_directory_path() / fmt::format("korvinta-preview-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path big = dir / "big.srt";
  std::ofstream(big, std::ios::binary) << srt_text(korvinta::subtitle::kSubtitleFileCap);

  std::vector<double> preview_s, preview_mib, bare_s, bare_mib;
  std::size_t answer_bytes = 0;
  std::size_t lines = 0;
  for (int round = 0; round < rounds; ++round) {
    double s = 0, mib = 0;
    std::size_t count = 0;
    for (const char* kind : round % 2 == 0 ? std::vector{"--preview", "--bare"} : std::vector{"--bare", "--preview"}) {
      std::sscanf(run_self({kind, big.string()}).c_str(), "%lf %lf %zu", &s, &mib, &count);
      const bool preview = std::string_view(kind) == "--preview";
      (preview ? preview_s : bare_s).push_back(s);
      (preview ? preview_mib : bare_mib).push_back(mib);
      (preview ? answer_bytes : lines) = count;
    }
  }
  double idle = 0, after = 0, idle_default = 0, after_default = 0;
  std::sscanf(run_self({"--held", big.string()}).c_str(), "%lf %lf", &idle, &after);
  std::sscanf(run_self({"--held-default", big.string()}).c_str(), "%lf %lf", &idle_default, &after_default);
  fs::remove_all(dir);

  fmt::print("preview_subtitle of {} bytes ({} lines, answer {} bytes); medians of {} rounds\n",
             korvinta::subtitle::kSubtitleFileCap, lines, answer_bytes, rounds);
  fmt::print("                                   time      peak memory of the process\n");
  fmt::print("preview_subtitle (body + JSON) {:8.3f} s   {:8.1f} MiB\n", median(preview_s), median(preview_mib));
  fmt::print("bare read and line count       {:8.3f} s   {:8.1f} MiB\n", median(bare_s), median(bare_mib));
  fmt::print("ratio                          {:8.2f}     {:8.2f}\n", median(preview_s) / median(bare_s),
             median(preview_mib) / median(bare_mib));
  fmt::print("resident memory, {} previews on a {}-thread pool:\n", kCalls, kBlockingThreads);
  fmt::print("  bounded allocator (the app)  idle {:7.1f} MiB, after {:7.1f} MiB, held {:+7.1f} MiB\n", idle, after,
             after - idle);
  fmt::print("  glibc default                idle {:7.1f} MiB, after {:7.1f} MiB, held {:+7.1f} MiB\n", idle_default,
             after_default, after_default - idle_default);
  fmt::print("  ratio of held memory         {:.2f}\n",
             after_default - idle_default > 0 ? (after - idle) / (after_default - idle_default) : 0.0);
  return 0;
}

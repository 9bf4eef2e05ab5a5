// A dub of 200 cues into an MP3 with the test voice service (the stand-in
// OmniVoice of tests/fakes, which speaks with espeak-ng), then the same dub
// after one cue's text changed: the second speaks that line alone and takes
// the others from the video's cache. Goal: the second in at most 0.15× the
// first. Everything lives in a temporary home of its own. Prints the figures.
//
//   dub_cache_bench [runs, default 3] [cues, default 200]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "omnivoice/dub_job.hpp"
#include "omnivoice/environment.hpp"
#include "process/runner.hpp"

namespace fs = std::filesystem;
using namespace korvinta;
using namespace korvinta::omnivoice;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kFakes = fs::path(KORVINTA_SOURCE_DIR) / "tests" / "fakes";

class LastMessage : public EventSink {
 public:
  void emit(std::string_view, std::string payload) override { last = std::move(payload); }
  std::string last;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The voice folder as the installer leaves it, made by the fake uv: the venv
// with the stand-in PyTorch and OmniVoice, the model's revision and the marker.
bool make_environment(const fs::path& home) {
  fs::create_directories(home);
  fs::copy_file(kFakes / "uv", home / "uv", fs::copy_options::overwrite_existing);
  ::setenv("KORVINTA_FAKE_VOICE_STUBS", (kFakes / "voice-stubs").c_str(), 1);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"venv", (home / "venv").string(), "--python", "3.12"},
           {"pip", "install", "--python", (home / "venv/bin/python").string(), "omnivoice"}}) {
    process::Command command{(home / "uv").string(), args, std::nullopt, {}};
    configure_python_env(command, home, std::nullopt);
    command.env.emplace_back("UV_NO_CONFIG", "1");
    JobState state;
    if (auto made = process::run_process_captured(command, state); !made) {
      fmt::print(stderr, "the voice environment could not be made: {}\n", made.error());
      return false;
    }
  }
  write(home / "hf/hub/models--k2-fsa--OmniVoice/refs/main", "r1");
  write(home / "installed.json", R"({"device":"cpu","endpoint":""})");
  return true;
}

// One dub; answers its time and its last progress message.
std::pair<double, std::string> dub(const DubRequest& request) {
  auto sink = std::make_shared<LastMessage>();
  AppHandle app = sink;
  JobState state;
  const auto start = Clock::now();
  auto placed = dub_video_job(app, state, request);
  const double seconds = seconds_since(start);
  if (!placed) {
    fmt::print(stderr, "the dub failed: {}\n", placed.error().message);
    std::exit(1);
  }
  return {seconds, sink->last};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int count = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
  const fs::path root = fs::temp_directory_path() / fmt::format("korvinta-dub-cache-bench-{}", ::getpid());
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  fs::create_directories(root / "home");
  if (!make_environment(root / "data" / "korvinta" / "omnivoice")) return 1;

  DubRequest request;
  request.voice = "female";
  request.audio_only = true;
  request.video_path = (root / "film.mp4").string();
  for (int i = 0; i < count; ++i) {
    request.cues.push_back({fmt::format("第 {} 句字幕的内容", i + 1), 1.0 + 3.0 * i, 3.0 + 3.0 * i});
  }
  std::vector<double> firsts;
  std::vector<double> seconds;
  std::vector<double> ratios;
  for (int run = 0; run < runs; ++run) {
    // Each run from an empty cache: the video is another each time.
    request.video_path = (root / fmt::format("film-{}.mp4", run)).string();
    request.output_path = (root / fmt::format("out/first-{}.mp3", run)).string();
    request.cues[count / 2].text = fmt::format("第 {} 句字幕的内容", count / 2 + 1);
    const auto [first, first_said] = dub(request);
    request.output_path = (root / fmt::format("out/second-{}.mp3", run)).string();
    request.cues[count / 2].text = "改过的这一句";
    const auto [second, second_said] = dub(request);
    firsts.push_back(first);
    seconds.push_back(second);
    ratios.push_back(second / first);
    fmt::print("run {}: first {:.2f} s, after one change {:.2f} s ({:.3f}×)\n  {}\n  {}\n", run + 1, first, second,
               ratios.back(), first_said, second_said);
  }
  fmt::print("{} cues: first dub {:.2f} s, after one change {:.2f} s, ratio {:.3f}× (median of {})\n", count,
             median(firsts), median(seconds), median(ratios), runs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

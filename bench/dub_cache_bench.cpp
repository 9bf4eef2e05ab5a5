// A dub of 200 cues into an MP3 with the test voice service (the stand-in
// OmniVoice of tests/fakes, which speaks with espeak-ng), then the same dub
// after one cue's text changed: the second speaks that line alone and takes
// the others from the video's cache. Goal: the second in at most 0.15× the
// first. Everything lives in a temporary home of its own. Prints the figures,
// and where each dub's time went: the script's start (until its first
// line), its lines, the timeline and the MP3 (with its checks), and the
// bare encode of such an MP3, which every dub pays whatever it reuses.
//
//   dub_cache_bench [runs, default 3] [cues, default 200]
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "omnivoice/dub_job.hpp"
#include "omnivoice/environment.hpp"
#include "process/runner.hpp"
#include "programs/lookup.hpp"

namespace fs = std::filesystem;
using namespace korvinta;
using namespace korvinta::omnivoice;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kFakes = fs::path(KORVINTA_SOURCE_DIR) / "tests" / "fakes";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The progress messages of one dub, each with its time from the start.
class TimedMessages : public EventSink {
 public:
  explicit TimedMessages(Clock::time_point start) : start_(start) {}
  void emit(std::string_view, std::string payload) override {
    const auto message = nlohmann::json::parse(payload, nullptr, false);
    said.emplace_back(seconds_since(start_),
                      message.is_object() ? message.value("message", std::string()) : std::move(payload));
  }
  // When the first message containing `text` came; the end when none did.
  double when(std::string_view text, double end) const {
    for (const auto& [at, message] : said) {
      if (message.find(text) != std::string::npos) return at;
    }
    return end;
  }
  std::vector<std::pair<double, std::string>> said;

 private:
  Clock::time_point start_;
};

struct DubTimes {
  double total = 0;
  std::string last;
  // From the start to the script's first line; its lines; the timeline; the output.
  double start = 0, lines = 0, timeline = 0, output = 0;
};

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

// One dub: its time, its last progress message and its phases.
DubTimes dub(const DubRequest& request) {
  const auto start = Clock::now();
  auto sink = std::make_shared<TimedMessages>(start);
  AppHandle app = sink;
  JobState state;
  auto placed = dub_video_job(app, state, request);
  DubTimes times;
  times.total = seconds_since(start);
  if (!placed) {
    fmt::print(stderr, "the dub failed: {}\n", placed.error().message);
    std::exit(1);
  }
  times.last = sink->said.empty() ? std::string() : sink->said.back().second;
  const double first_line = sink->when("正在生成配音", times.total);
  const double aligning = sink->when("正在对齐时间轴", times.total);
  const double exporting = sink->when("正在导出", times.total);
  times.start = first_line;
  times.lines = aligning - first_line;
  times.timeline = exporting - aligning;
  times.output = times.total - exporting;
  return times;
}

std::string phases(const DubTimes& t) {
  return fmt::format("start {:.2f} s, lines {:.2f} s, timeline {:.2f} s, MP3 {:.2f} s", t.start, t.lines, t.timeline,
                     t.output);
}

// The encode of the MP3 alone, bare ffmpeg with the dub's own arguments, of
// a track as long as the dub's: the part of every dub that no cache saves.
double bare_mp3_encode(const fs::path& root, double seconds, int runs) {
  const fs::path track = root / "bare-track.wav";
  const auto tools = programs::require_ffmpeg();
  if (!tools) {
    fmt::print(stderr, "no ffmpeg: {}\n", tools.error());
    std::exit(1);
  }
  const auto run = [&](std::vector<std::string> args) {
    JobState state;
    process::Command command{tools->ffmpeg.string(), std::move(args), std::nullopt, {}};
    if (auto ran = process::run_process_captured(command, state); !ran) {
      fmt::print(stderr, "ffmpeg failed: {}\n", ran.error());
      std::exit(1);
    }
  };
  run({"-v", "error", "-y", "-f", "lavfi", "-i",
       fmt::format("sine=frequency=300:sample_rate=24000:duration={}", seconds), "-ac", "1", "-c:a", "pcm_s16le",
       track.string()});
  std::vector<double> times;
  for (int k = 0; k < runs; ++k) {
    const auto start = Clock::now();
    run({"-y", "-i", track.string(), "-vn", "-c:a", "libmp3lame", "-b:a", "192k", (root / "bare.mp3").string()});
    times.push_back(seconds_since(start));
  }
  return median(times);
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
    const auto first = dub(request);
    request.output_path = (root / fmt::format("out/second-{}.mp3", run)).string();
    request.cues[count / 2].text = "改过的这一句";
    const auto second = dub(request);
    firsts.push_back(first.total);
    seconds.push_back(second.total);
    ratios.push_back(second.total / first.total);
    fmt::print("run {}: first {:.2f} s, after one change {:.2f} s ({:.3f}×)\n  first: {} ({})\n  second: {} ({})\n",
               run + 1, first.total, second.total, ratios.back(), phases(first), first.last, phases(second),
               second.last);
  }
  fmt::print("{} cues: first dub {:.2f} s, after one change {:.2f} s, ratio {:.3f}× (median of {})\n", count,
             median(firsts), median(seconds), median(ratios), runs);
  const double bare = bare_mp3_encode(root, request.cues.back().end, runs);
  fmt::print(
      "the MP3 encode alone (bare ffmpeg, the same arguments, a {:.0f} s track): {:.2f} s, {:.3f}× the first dub\n",
      request.cues.back().end, bare, bare / median(firsts));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

// The waveform's peaks of a long video's sound beside a bare ffmpeg decode of
// that sound (`ffmpeg -i video -vn -f null -`), in turns on the same file:
// the whole reading, from the first ask until the track is complete (the
// service as the command table runs it, without a kept track); and the
// first screen, from the first ask about a 30 s span until every column of
// that span is read, at the start and in the middle of the video. Goals: the
// whole reading within 1.2× the bare decode, the first screen under 1 s.
// Prints the figures; checks nothing.
//
//   peaks_bench [runs, default 3] [hours, default 2] [video, default: made in /tmp once]
// The video is a 64×36 picture at one frame a second with stereo AAC at
// 48 kHz: what a downloaded video's sound is, under the least picture.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/peak_service.hpp"
#include "process/runner.hpp"

namespace fs = std::filesystem;
using namespace korvinta;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kFfmpeg = "/usr/bin/ffmpeg";
const std::string kFfprobe = "/usr/bin/ffprobe";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool run_ffmpeg(const std::vector<std::string>& args) {
  JobState state;
  process::Command command{.program = kFfmpeg, .args = args, .working_dir = std::nullopt, .env = {}};
  auto run = process::run_process_captured(command, state);
  if (!run) fmt::print(stderr, "ffmpeg failed: {}\n", run.error());
  return run.has_value();
}

bool make_video(const fs::path& video, double hours) {
  const std::string seconds = std::to_string(static_cast<int>(hours * 3600));
  fmt::print("making a {} h video at {} …\n", hours, video.string());
  std::fflush(stdout);
  const fs::path partial = video.string() + ".part.mp4";
  const bool made = run_ffmpeg({"-y",        "-hide_banner",
                                "-loglevel", "error",
                                "-f",        "lavfi",
                                "-i",        "color=c=gray:size=64x36:rate=1:duration=" + seconds,
                                "-f",        "lavfi",
                                "-i",        "sine=frequency=220:beep_factor=4:sample_rate=48000:duration=" + seconds,
                                "-ac",       "2",
                                "-c:v",      "libx264",
                                "-preset",   "ultrafast",
                                "-c:a",      "aac",
                                "-b:a",      "128k",
                                "-shortest", partial.string()});
  if (made) fs::rename(partial, video);
  return made;
}

media::PeakEnvironment environment() {
  return {
      .tools = []() -> std::expected<std::pair<std::string, std::string>, std::string> {
        return std::pair{kFfmpeg, kFfprobe};
      },
      .cache_dir = []() -> std::optional<fs::path> { return std::nullopt; },
  };
}

// Whether every column of the answer is read.
bool all_read(const nlohmann::ordered_json& answer) {
  if (answer["peaks"].empty()) return false;
  return std::ranges::none_of(answer["peaks"], [](const auto& v) { return v.is_null(); });
}

// Asks as the page does (every 10 ms here, to time the answer closely) until
// [from, from + 30) is read or, with `whole`, the track is complete.
double read_until(const fs::path& video, double from, bool whole) {
  media::PeakService service(environment());
  const auto start = Clock::now();
  for (;;) {
    auto answer = service.peaks(video.string(), from, from + 30, 600);
    if (!answer) {
      fmt::print(stderr, "peaks failed: {}\n", answer.error());
      std::exit(1);
    }
    if ((*answer)["state"] == "failed") {
      fmt::print(stderr, "peaks failed: {}\n", (*answer)["error"].get<std::string>());
      std::exit(1);
    }
    if (whole ? (*answer)["state"] == "ready" : all_read(*answer)) return seconds_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

double bare_decode(const fs::path& video) {
  const auto start = Clock::now();
  if (!run_ffmpeg({"-hide_banner", "-loglevel", "error", "-i", video.string(), "-vn", "-f", "null", "-"})) {
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double hours = argc > 2 ? std::max(0.01, std::atof(argv[2])) : 2.0;
  const fs::path video =
      argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / fmt::format("korvinta-peaks-{}h.mp4", hours);
  if (!fs::exists(video) && !make_video(video, hours)) return 1;

  std::vector<double> bare;
  std::vector<double> peaks;
  std::vector<double> ratios;
  for (int run = 0; run < runs; ++run) {
    bare.push_back(bare_decode(video));
    peaks.push_back(read_until(video, 0, true));
    ratios.push_back(peaks.back() / bare.back());
    fmt::print("run {}: bare decode {:.2f} s, peaks {:.2f} s ({:.2f}×)\n", run + 1, bare.back(), peaks.back(),
               ratios.back());
  }
  fmt::print("whole sound of {} ({} h): bare decode {:.2f} s, peaks {:.2f} s, ratio {:.2f}× (median of {})\n",
             video.filename().string(), hours, median(bare), median(peaks), median(ratios), runs);

  std::vector<double> first_at_start;
  std::vector<double> first_in_middle;
  for (int run = 0; run < runs; ++run) {
    first_at_start.push_back(read_until(video, 0, false));
    first_in_middle.push_back(read_until(video, hours * 1800, false));
  }
  fmt::print("first screen (30 s, 600 columns): at the start {:.0f} ms, in the middle {:.0f} ms (median of {})\n",
             median(first_at_start) * 1000, median(first_in_middle) * 1000, runs);
  return 0;
}

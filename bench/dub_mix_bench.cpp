// The dub's background mix: five minutes of a 48 kHz stereo bed under a dub
// track with a line every four seconds, mixed into an MP3 (the page's dub)
// and into a video (picture copied, AAC), with the bed lowered under each
// line ("duck") and kept level ("separate", whose bed is already the
// separated background). Each beside two bare ffmpeg passes of the same
// output: the bed alone transcoded, and the finished mix's own sound encoded
// from a WAV (the same audio, so the encoder does the same work: an encoder
// takes longer over a dense sum than over the bed alone). Prints the
// wall and CPU seconds of every run and their ratios (goal <= 1.20). When the
// voice separator is installed in this user's voice environment, it also
// separates one minute of sound on the CPU and prints the seconds it takes
// per minute of audio.
//
//   dub_mix_bench [minutes]   (5 by default)
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/numbers.hpp"
#include "files/atomic_file.hpp"
#include "omnivoice/dub_audio.hpp"
#include "omnivoice/dub_mix.hpp"
#include "omnivoice/environment.hpp"
#include "omnivoice/separation.hpp"
#include "omnivoice/separator.hpp"
#include "process/runner.hpp"

namespace fs = std::filesystem;
using namespace korvinta;
using namespace korvinta::omnivoice;

namespace {

struct Cost {
  double wall = 0;
  double cpu = 0;  // the children's user and system time
};

double child_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr int kRuns = 3;

template <typename Run>
Cost measure(Run&& run) {
  const double cpu = child_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (!run()) std::exit(1);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), child_cpu_seconds() - cpu};
}

// The median wall and CPU time of kRuns runs: the machine may be busy.
template <typename Run>
Cost median(Run&& run) {
  std::vector<Cost> costs;
  for (int i = 0; i < kRuns; ++i) costs.push_back(measure(run));
  std::ranges::sort(costs, [](const Cost& a, const Cost& b) { return a.cpu < b.cpu; });
  Cost middle = costs[kRuns / 2];
  std::ranges::sort(costs, [](const Cost& a, const Cost& b) { return a.wall < b.wall; });
  middle.wall = costs[kRuns / 2].wall;
  return middle;
}

bool ffmpeg(std::vector<std::string> args) {
  JobState state;
  args.insert(args.begin(), {"-v", "error", "-y"});
  auto done = process::run_process_captured({"ffmpeg", std::move(args)}, state);
  if (!done) std::fprintf(stderr, "ffmpeg failed: %s\n", done.error().c_str());
  return done.has_value();
}

bool mix(const MixSpec& spec, const fs::path& out) {
  JobState state;
  fs::remove(out);
  auto placed = mix_dub_audio("ffmpeg", "ffprobe", spec, out.string(), std::nullopt, state);
  if (!placed) std::fprintf(stderr, "mix failed: %s\n", placed.error().c_str());
  return placed.has_value();
}

void print(const char* name, const Cost& cost, const Cost* base = nullptr) {
  std::printf("  %-34s %7.2f s wall %7.2f s cpu", name, cost.wall, cost.cpu);
  if (base) std::printf("   x%.2f wall x%.2f cpu", cost.wall / base->wall, cost.cpu / base->cpu);
  std::printf("\n");
}

// The voice separator of this user's voice environment over one minute of
// the bed, with CUDA hidden.
void separator_speed(const fs::path& dir, const fs::path& bed) {
  const auto home = voice_home();
  const auto model = home ? installed_separator_model(*home) : std::nullopt;
  if (!model) {
    std::printf("separator: not installed in this user's voice environment; nothing measured\n");
    return;
  }
  const fs::path minute = dir / "minute.mp4";
  if (!ffmpeg({"-i", bed.string(), "-t", "60", "-c", "copy", minute.string()})) return;
  ::setenv("CUDA_VISIBLE_DEVICES", "", 1);
  const fs::path work = dir / "separating";
  fs::create_directories(work);
  const AppHandle app;
  JobState state;
  fs::path stem;
  const Cost cost = measure([&] {
    auto separated = separate_background(app, state,
                                         {.interpreter = *venv_python_path(*home),
                                          .home = *home,
                                          .model = *model,
                                          .ffmpeg = "ffmpeg",
                                          .video = fs::absolute(minute).string(),
                                          .seconds = 60,
                                          .dub_dir = work});
    if (!separated) std::fprintf(stderr, "separation failed: %s\n", separated.error().c_str());
    if (separated) stem = *separated;
    return separated.has_value();
  });
  std::printf("separator (CPU): %.1f s wall, %.1f s cpu per minute of audio\n", cost.wall, cost.cpu);
  std::error_code ec;
  fs::remove(stem, ec);  // not this user's video: nothing of it stays in the cache
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
  const double seconds = minutes * 60;
  const std::string length = common::format_fixed(seconds, 0);
  const fs::path dir = fs::temp_directory_path() / ("korvinta-mix-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // A bed of chords with a little noise, and a tiny picture.
  const fs::path video = dir / "bed.mp4";
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1:duration=" + length, "-f", "lavfi", "-i",
               "aevalsrc='0.1*sin(2*PI*220*t)+0.05*sin(2*PI*330*t)+0.02*(random(0)-0.5)|0.1*sin(2*PI*277*t)+0.05*"
               "sin(2*PI*440*t)+0.02*(random(1)-0.5)':s=48000:c=stereo:d=" +
                   length,
               "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "192k", video.string()})) {
    return 1;
  }
  // A line of two seconds every four, as a dub of steady speech has them.
  std::vector<TimeSpan> lines;
  for (double t = 1; t + 2 < seconds; t += 4) lines.push_back({t, t + 2});
  const fs::path timeline = dir / "timeline.wav";
  if (!ffmpeg({"-f", "lavfi", "-i",
               "aevalsrc='0.2*sin(2*PI*180*t)*sin(2*PI*3*t)*lt(mod(t-1,4),2)*gte(t,1)':s=24000:d=" + length, "-c:a",
               "pcm_s16le", timeline.string()})) {
    return 1;
  }
  const fs::path envelope = dir / "duck.wav";
  if (!files::write_file_atomic(envelope, float_wav(duck_envelope(duck_spans(lines), seconds), kDuckEnvelopeRate))) {
    return 1;
  }
  // The separated background, as the cache keeps it (FLAC, 44.1 kHz stereo).
  const fs::path stem = dir / "background.flac";
  if (!ffmpeg({"-i", video.string(), "-map", "0:a:0", "-ar", "44100", "-c:a", "flac", stem.string()})) return 1;

  const MixFormat format{48000, 2, "stereo"};
  const auto samples = static_cast<std::uint64_t>(seconds * 48000);
  const MixSpec duck{.background = Background::kDuck,
                     .bed = video.string(),
                     .timeline = timeline.string(),
                     .envelope = envelope.string(),
                     .format = format,
                     .length = samples};
  MixSpec separate = duck;
  separate.background = Background::kSeparate;
  separate.bed = stem.string();
  separate.envelope.reset();

  std::printf("bed: %.0f min of 48 kHz stereo, %zu lines; each figure the median of %d runs\n", minutes, lines.size(),
              kRuns);
  for (const bool as_video : {false, true}) {
    const std::string ext = as_video ? ".mp4" : ".mp3";
    const std::vector<std::string> encode = as_video ? std::vector<std::string>{"-c:a", "aac", "-b:a", "192k"}
                                                     : std::vector<std::string>{"-c:a", "libmp3lame", "-b:a", "192k"};
    // An ffmpeg pass that copies the picture (for a video) and encodes the
    // first sound of input `sound`.
    const auto pass = [&](std::vector<std::string> inputs, const std::string& sound) {
      if (as_video) inputs.insert(inputs.end(), {"-map", "0:v:0", "-c:v", "copy"});
      inputs.insert(inputs.end(), {"-map", sound + ":a:0"});
      inputs.insert(inputs.end(), encode.begin(), encode.end());
      inputs.push_back((dir / ("bare" + ext)).string());
      return median([&] { return ffmpeg(inputs); });
    };
    std::printf("%s:\n", as_video ? "video (picture copied, AAC 192k)" : "MP3 192k");
    const Cost bed_pass = pass({"-i", video.string()}, "0");
    print("bare: the bed transcoded", bed_pass);
    for (MixSpec spec : {duck, separate}) {
      const bool ducked = spec.background == Background::kDuck;
      if (as_video) spec.picture = video.string();
      const fs::path out = dir / ((ducked ? "duck" : "separate") + ext);
      const Cost cost = median([&] { return mix(spec, out); });
      // The same sound, encoded again from a WAV: the encoder's share of the mix.
      const fs::path wav = dir / "mixed.wav";
      if (!ffmpeg({"-i", out.string(), "-map", "0:a:0", "-c:a", "pcm_f32le", wav.string()})) return 1;
      const Cost same = pass({"-i", video.string(), "-i", wav.string()}, "1");
      print(ducked ? "bare: the duck's sound from WAV" : "bare: the mix's sound from WAV", same);
      print(ducked ? "duck" : "separate (mix only)", cost, &same);
      std::printf("  %-34s x%.2f cpu against the bed transcoded (goal <= 1.20)\n", "", cost.cpu / bed_pass.cpu);
    }
  }
  separator_speed(dir, video);
  fs::remove_all(dir);
  return 0;
}

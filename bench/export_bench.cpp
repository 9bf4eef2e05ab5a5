// The export beside the bare ffmpeg run it makes, on the same clip: a 5 s and
// a 30 s 720p clip unless told otherwise. The page probes the video when it
// is chosen, long before the export, so that probe is made once ahead of the
// timed exports, through the same cache the command table keeps. Prints the
// figures; checks nothing. (The subtitle preview has its own benchmark.)
//
// With "track": the cues put in as a subtitle track (the picture copied)
// against the same cues burned in, both without a logo, on a 60 s 1080p clip
// unless told otherwise; the goal is a track in at most a tenth of the burn's
// time.
//
//   export_bench [runs, default 3] [clip seconds…, default 5 30]
//   export_bench track [runs, default 3] [clip seconds, default 60]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "export/export_job.hpp"
#include "export/filter_graph.hpp"
#include "export/logo.hpp"
#include "export/settings.hpp"
#include "export/subtitle_fonts.hpp"
#include "media/probe.hpp"
#include "media/probe_cache.hpp"
#include "process/runner.hpp"
#include "subtitle/srt_file.hpp"

namespace fs = std::filesystem;
using namespace korvinta;
using namespace korvinta::exporter;
namespace media = korvinta::media;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
const fs::path kFfprobe = "/usr/bin/ffprobe";

class NullSink : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool run_ffmpeg(const std::vector<std::string>& args, const fs::path& cwd) {
  JobState state;
  process::Command command{.program = kFfmpeg.string(), .args = args, .working_dir = cwd, .env = {}};
  auto run = process::run_process_captured(command, state);
  if (!run) fmt::print(stderr, "ffmpeg failed: {}\n", run.error());
  return run.has_value();
}

std::string srt_text(std::size_t target_bytes, int seconds) {
  std::string text;
  for (int i = 0; text.size() < target_bytes; ++i) {
    const int ms = (i * 250) % (seconds * 1000);
    text += fmt::format("{}\n00:00:{:02},{:03} --> 00:00:{:02},{:03}\n第 {} 行字幕 line {}\n\n", i + 1, ms / 1000,
                        ms % 1000, (ms + 200) / 1000, (ms + 200) % 1000, i + 1, i + 1);
  }
  text.resize(target_bytes);
  return text;
}

bool make_clip(const fs::path& clip, const std::string& size, int seconds) {
  return run_ffmpeg(
      {"-y",        "-hide_banner", "-loglevel", "error",
       "-f",        "lavfi",        "-i",        fmt::format("testsrc=size={}:rate=25:duration={}", size, seconds),
       "-f",        "lavfi",        "-i",        fmt::format("sine=frequency=440:duration={}", seconds),
       "-c:v",      "libx264",      "-preset",   "ultrafast",
       "-pix_fmt",  "yuv420p",      "-c:a",      "aac",
       "-shortest", clip.string()},
      clip.parent_path());
}

ExportEnvironment bench_environment(const fs::path& dir) {
  return ExportEnvironment{
      .tools =
          [] {
            return std::expected<ExportTools, std::string>(ExportTools{kFfmpeg, kFfprobe});
          },
      .work_dir = [dir] { return std::expected<fs::path, std::string>(dir / "work"); },
      .now = Clock::now,
      .probes = std::make_shared<media::ProbeCache>(),
      .places = {.ledger = {}, .kept_dir = [dir] { return std::expected<fs::path, std::string>(dir / "kept"); }},
  };
}

// The median time of `runs` exports of the request, or nothing when one failed.
std::optional<double> median_export(const ExportRequest& request, const ExportEnvironment& environment, int runs) {
  const AppHandle app = std::make_shared<NullSink>();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    JobState state;
    const auto start = Clock::now();
    auto result = export_video_job(app, state, request, environment);
    times.push_back(seconds_since(start));
    if (!result) {
      fmt::print(stderr, "export failed: {}\n", result.error().message);
      return std::nullopt;
    }
  }
  return median(times);
}

// A cue every 2 s, two lines each, over the whole clip.
std::string cues_over(int seconds) {
  std::string text;
  for (int i = 0; i * 2 + 1 < seconds; ++i) {
    text += fmt::format("{}\n{} --> {}\n第 {} 句中文字幕\nline {} of the original\n\n", i + 1,
                        subtitle::format_srt_timestamp(i * 2.0), subtitle::format_srt_timestamp(i * 2.0 + 1.8), i + 1,
                        i + 1);
  }
  return text;
}

int measure_track(int clip_seconds, int runs) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("korvinta-track-bench-{}", ::getpid());
  fs::create_directories(dir / "work");
  const fs::path clip = dir / "clip.mp4";
  if (!make_clip(clip, "1920x1080", clip_seconds)) return 1;
  const ExportEnvironment environment = bench_environment(dir);
  if (!media::probe_media(kFfprobe, clip.string(), environment.probes.get())) return 1;
  ExportRequest request;
  request.video_path = clip.string();
  request.srt_text = cues_over(clip_seconds);
  request.output_path = (dir / "out.mp4").string();
  request.subtitle_mode = "track";
  const auto track = median_export(request, environment, runs);
  request.subtitle_mode = "burn";
  const auto burn = track ? median_export(request, environment, runs) : std::nullopt;
  fs::remove_all(dir);
  if (!track || !burn) return 1;
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  fmt::print("export_video, {}-second 1920x1080 clip, subtitles without a logo (median of {}, load {:.2f}):\n",
             clip_seconds, runs, load[0]);
  fmt::print("  as a track        {:8.3f} s\n", *track);
  fmt::print("  burned in         {:8.3f} s\n", *burn);
  fmt::print("  ratio             {:8.3f} (goal at most 0.100)\n", *burn > 0 ? *track / *burn : 0.0);
  return 0;
}

int measure(int clip_seconds, int runs) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("korvinta-export-bench-{}", ::getpid());
  fs::create_directories(dir / "work");
  const fs::path clip = dir / "clip.mp4";
  if (!make_clip(clip, "1280x720", clip_seconds)) return 1;

  // The export with subtitles and the built-in logo.
  ExportRequest request;
  request.video_path = clip.string();
  request.srt_text = srt_text(4096, clip_seconds);
  request.bundled_logo = true;
  request.output_path = (dir / "out.mp4").string();
  const ExportEnvironment environment = bench_environment(dir);
  if (!media::probe_media(kFfprobe, clip.string(), environment.probes.get())) return 1;
  const auto job_time = median_export(request, environment, runs);
  if (!job_time) return 1;

  // The same ffmpeg command line, run bare in the same work folder (its
  // subs.srt and logo.png are the ones the export just wrote).
  const auto info = media::probe_media_info(kFfprobe, clip);
  SubtitleStyle style = build_subtitle_style(request.subtitle_font, request.subtitle_align, request.subtitle_color,
                                             request.subtitle_outline, request.subtitle_outline_color);
  style.font_family = installed_subtitle_family(style.font_family);
  const auto graph = build_export_filter_graph(FilterGraphOptions{
      .subtitles = true,
      .logo = true,
      .font_size = request.font_size,
      .margin_v = request.subtitle_margin,
      .margin_l = request.subtitle_margin_left,
      .margin_r = request.subtitle_margin_right,
      .style = style,
      .logo_width = logo_widths(request.logo_width_percent, info->width).display,
      .logo_opacity = request.logo_opacity,
      .logo_position = parse_logo_position(request.logo_position),
      .logo_margin = request.logo_margin,
      .fonts_dir = settings::kSubtitleFontsDir,
  });
  const auto args = build_export_args(
      ExportArgs{clip, true, std::nullopt, graph, info->audio_codec, info->duration, dir / "bare.mp4", {}});
  std::vector<double> bare_times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!run_ffmpeg(args, dir / "work")) return 1;
    bare_times.push_back(seconds_since(start));
  }

  const double job = *job_time;
  const double bare = median(bare_times);
  fmt::print("export_video, {}-second 1280x720 clip, subtitles and logo (median of {}):\n", clip_seconds, runs);
  fmt::print("  export_video_job  {:8.3f} s\n", job);
  fmt::print("  bare ffmpeg       {:8.3f} s\n", bare);
  fmt::print("  overhead          {:8.3f} s ({:+.1f} %)\n", job - bare, bare > 0 ? (job - bare) / bare * 100 : 0.0);
  fmt::print("  ratio             {:8.3f}\n", bare > 0 ? job / bare : 0.0);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "track") {
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int seconds = argc > 3 ? std::max(4, std::atoi(argv[3])) : 60;
    return measure_track(seconds, runs);
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> clips;
  for (int i = 2; i < argc; ++i) clips.push_back(std::max(1, std::atoi(argv[i])));
  if (clips.empty()) clips = {5, 30};
  for (const int seconds : clips) {
    if (measure(seconds, runs) != 0) return 1;
  }
  return 0;
}

#include "omnivoice/dub_job.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/crypto.hpp"
#include "common/file_names.hpp"
#include "common/job_control.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "media/probe.hpp"
#include "net/proxy.hpp"
#include "omnivoice/dub_audio.hpp"
#include "omnivoice/dub_cache.hpp"
#include "omnivoice/dub_mix.hpp"
#include "omnivoice/environment.hpp"
#include "omnivoice/scripts.hpp"
#include "omnivoice/separation.hpp"
#include "omnivoice/separator.hpp"
#include "omnivoice/voice_sample.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"
#include "process/runner.hpp"
#include "programs/lookup.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRefTextCharacters = 1000;

// Removes the dubbing folder when the job ends, however it ends.
class DubFolderGuard {
 public:
  explicit DubFolderGuard(fs::path dir) : dir_(std::move(dir)) {}
  DubFolderGuard(const DubFolderGuard&) = delete;
  DubFolderGuard& operator=(const DubFolderGuard&) = delete;
  ~DubFolderGuard() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
};

bool is_existing_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// What the bed of a dub that keeps the background is read from.
struct Bed {
  double duration = 0;
  media::AudioFormat format;
};

// The video's length and the sound it has, under the job's controls.
std::expected<Bed, std::string> probe_bed(const std::string& ffprobe, const std::string& video, JobState& state) {
  auto info = media::probe_media_info(ffprobe, video, {.job = &state});
  if (!info) return std::unexpected(std::move(info.error()));
  if (!info->has_audio) return std::unexpected(std::string(kBackgroundNoSoundText));
  if (!info->audio_format) return std::unexpected(std::string(kBackgroundFormatText));
  if (!info->duration) return std::unexpected(std::string("无法读取媒体时长"));
  return Bed{*info->duration, *info->audio_format};
}

// The audio-only track's length: the last cue's end, at least half a second.
double audio_only_duration(const std::vector<DubCue>& cues) {
  double duration = 0.5;
  for (const auto& cue : cues) {
    if (std::isfinite(cue.end)) duration = std::max(duration, cue.end);
  }
  return duration;
}

}  // namespace

std::expected<files::PlacedFile, common::Failure> dub_video_job(const AppHandle& app, JobState& state,
                                                                const DubRequest& request,
                                                                const std::optional<files::FileIdentity>& replace) {
  const auto found = voice_home();
  if (!found) return std::unexpected(found.error());
  const fs::path& home = *found;
  const auto interpreter = venv_python_path(home);
  if (!interpreter || !read_install_marker(home)) return std::unexpected(std::string("请先在设置中安装 OmniVoice"));
  const auto background = parse_background(request.background);
  if (!background) return std::unexpected("背景声的选项无效：" + common::sanitize_utf8(request.background));
  // Text read aloud one line after another has no picture to stay with.
  const Background kept = request.continuous ? Background::kReplace : *background;
  // Said before anything runs: no line is spoken for a dub that cannot be made.
  std::optional<fs::path> separator_model;
  if (kept == Background::kSeparate) {
    separator_model = installed_separator_model(home);
    if (!separator_model) return std::unexpected(std::string(kSeparatorMissingText));
  }
  const bool keep_bed = kept != Background::kReplace;

  const std::string video(common::trim_unicode(request.video_path));
  const std::string output(common::trim_unicode(request.output_path));
  const bool clone = dub_voice(request.voice) == "clone";
  // The files the job reads, as far as it reads them.
  const std::string read_video = request.audio_only && !keep_bed ? std::string() : video;
  const std::string reference = clone ? std::string(common::trim_unicode(request.ref_audio)) : std::string();
  if (request.audio_only) {
    if (output.empty()) return std::unexpected(std::string("请选择 MP3 的保存位置"));
    if (keep_bed && video.empty()) return std::unexpected(std::string(kBackgroundNeedsVideoText));
    if (keep_bed && !is_existing_file(video)) return std::unexpected(std::string("视频文件不存在"));
  } else {
    if (!is_existing_file(video)) return std::unexpected(std::string("视频文件不存在"));
    if (output.empty()) return std::unexpected(std::string("请选择配音视频的保存位置"));
  }
  if (auto clash = output_overwrites_input(output, read_video, reference)) return std::unexpected(std::string(*clash));
  if (auto too_long = common::check_path_length(output)) return std::unexpected(std::move(*too_long));
  // A folder of that name would fail only after every line was spoken.
  if (auto refused = files::output_name_refusal(output)) return std::unexpected(std::move(*refused));

  const std::vector<DubLine> lines =
      request.continuous ? collect_speech_lines(request.cues) : build_timed_lines(request.cues);
  if (lines.empty()) {
    return std::unexpected(std::string(request.continuous ? "请先输入要朗读的文字" : "字幕里没有可以朗读的文本"));
  }
  // Cue times past the track's bound are refused before anything runs, not
  // after every line was spoken.
  if (!request.continuous && !cue_times_within(request.cues, kMaxTimelineSeconds)) {
    return std::unexpected(std::string(kTimelineTooLongText));
  }

  auto proxy = net::optional_proxy(request.proxy);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  auto tools = programs::require_ffmpeg();
  if (!tools) return std::unexpected(std::move(tools.error()));
  const std::string ffmpeg = tools->ffmpeg.string();
  const std::string ffprobe = tools->ffprobe.string();

  // Paths handed to ffmpeg are absolute, so none can read as an option.
  const std::string video_arg = video.empty() ? video : fs::absolute(video).string();
  const std::string output_arg = fs::absolute(output).string();
  double duration = 0;
  std::optional<Bed> bed;
  if (keep_bed) {
    progress(app, std::nullopt, "正在读取视频…");
    auto probed = probe_bed(ffprobe, video_arg, state);
    if (!probed) return std::unexpected(std::move(probed.error()));
    bed = *probed;
    duration = bed->duration;
  } else if (request.audio_only) {
    duration = audio_only_duration(request.cues);
  } else {
    progress(app, std::nullopt, "正在读取视频…");
    auto probed = media::probe_media_duration(ffprobe, video_arg, state);
    if (!probed) return std::unexpected(std::move(probed.error()));
    duration = *probed;
  }
  // The track is never longer than the bound; say so before anything is made.
  if (!request.continuous && duration > kMaxTimelineSeconds) {
    return std::unexpected(std::string(kTimelineTooLongText));
  }

  auto work = platform::work_dir();
  if (!work) return std::unexpected(std::move(work.error()));
  const fs::path dub_dir = *work / "dub";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dub_dir, ec))) {
    fs::remove_all(dub_dir, ec);
    if (ec) return std::unexpected("无法清理临时文件：" + ec.message());
  }
  fs::create_directories(dub_dir, ec);
  if (ec) return std::unexpected("无法创建临时目录：" + ec.message());
  const DubFolderGuard guard(dub_dir);

  // The background without its voices first: the separation is the step
  // most likely to fail, and it fails before the voice model is loaded.
  std::optional<fs::path> separated;
  if (kept == Background::kSeparate) {
    auto stem = separate_background(app, state,
                                    {.interpreter = *interpreter,
                                     .home = home,
                                     .model = *separator_model,
                                     .ffmpeg = ffmpeg,
                                     .video = video_arg,
                                     .seconds = duration,
                                     .dub_dir = dub_dir});
    if (!stem) return std::unexpected(std::move(stem.error()));
    separated = std::move(*stem);
  }

  DubJobFile job;
  job.voice = std::string(dub_voice(request.voice));
  job.ffmpeg = ffmpeg;
  job.language = std::string(common::trim_unicode(request.language));
  job.timed = !request.continuous;
  if (clone) {
    if (!is_existing_file(reference)) return std::unexpected(std::string("请先选择参考音频"));
    progress(app, std::nullopt, "正在准备参考音频…");
    auto prepared = prepare_reference_audio(ffmpeg, ffprobe, fs::absolute(reference), dub_dir, state);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    job.ref_audio = prepared->string();
    job.ref_text = first_characters(common::trim_unicode(request.ref_text), kRefTextCharacters);
  }

  // The clips of earlier dubs of this video: only lines that sound otherwise
  // now are spoken again. Without a cache folder every line is spoken.
  if (const auto cache_root = dub_cache_root()) {
    const std::string reference_sum =
        clone ? common::file_sha256_hex(reference).value_or(std::string()) : std::string();
    job.cache = open_dub_cache(*cache_root, video, dub_model_identity(home),
                               dub_voice_identity(job.voice, reference_sum, job.ref_text.value_or(std::string())));
  }

  auto document = render_dub_job(job, lines, dub_dir);
  if (!document) return std::unexpected("无法写入配音任务：" + document.error());
  const fs::path job_file = dub_dir / "job.json";
  const fs::path script = dub_dir / "dub.py";
  if (auto written = files::write_file_atomic(job_file, *document); !written) {
    return std::unexpected("无法写入配音任务：" + written.error());
  }
  if (auto written = files::write_file_atomic(script, dub_script()); !written) {
    return std::unexpected("无法写入配音脚本：" + written.error());
  }

  progress(app, 1.0, "正在加载语音模型…");
  process::Command command;
  command.program = interpreter->string();
  command.args = {script.string(), job_file.string()};
  configure_python_env(command, home, *proxy);
  command.env.emplace_back("HF_HUB_OFFLINE", "1");
  command.env.emplace_back("TRANSFORMERS_OFFLINE", "1");
  std::optional<std::string> script_error;
  std::optional<std::pair<std::size_t, std::size_t>> counts;
  auto spoken = process::run_process_streaming(
      command, state,
      [&](process::Stream, std::string_view line) {
        if (auto error = script_error_line(line)) script_error = std::move(error);
        if (auto said = parse_dub_counts(line)) counts = said;
        parse_dub_script_line(app, line, lines.size());
      },
      process::StdoutCapture::kTail);
  if (!spoken) {
    // The script's own words, without the protocol, when it gave any.
    if (spoken.error() != common::kCancelledText && script_error) return std::unexpected(std::move(*script_error));
    return std::unexpected(std::move(spoken.error()));
  }

  const fs::path timeline = dub_dir / "timeline.wav";
  std::optional<DubTimeline> track;
  if (request.continuous) {
    progress(app, 82.0, "正在拼接语音…");
    const auto clips = collect_clip_paths(dub_dir, lines.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (!fs::is_regular_file(clips[i], ec)) return std::unexpected("第 " + std::to_string(i + 1) + " 段语音没有生成");
    }
    if (auto joined = concat_dub_clips(ffmpeg, clips, timeline, dub_dir, state); !joined) {
      return std::unexpected(std::move(joined.error()));
    }
  } else {
    progress(app, 82.0, "正在对齐时间轴…");
    std::vector<double> starts;
    starts.reserve(lines.size());
    for (const auto& line : lines) starts.push_back(line.start);
    auto built = build_dub_timeline(starts, duration, dub_dir, timeline);
    if (!built) return std::unexpected(std::move(built.error()));
    track = std::move(*built);
  }

  if (const fs::path parent = fs::path(output_arg).parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) {
      return std::unexpected(
          files::output_folder_problem(ec.value(), parent).value_or("无法创建输出目录：" + ec.message()));
    }
  }
  // The folder exists now, so the system itself says where the output lies:
  // look once more before anything is written there.
  if (auto clash = output_overwrites_input(output_arg, read_video, reference)) {
    return std::unexpected(std::string(*clash));
  }
  std::expected<files::PlacedFile, common::Failure> placed;
  if (keep_bed && track) {
    MixSpec mix;
    mix.background = kept;
    mix.bed = separated ? separated->string() : video_arg;
    if (!request.audio_only) mix.picture = video_arg;
    mix.timeline = timeline.string();
    mix.format = mix_format(bed->format, request.audio_only ? MixTarget::kMp3 : MixTarget::kVideo);
    const double seconds = static_cast<double>(track->samples) / kDubSampleRate;
    mix.length = common::round_half_away<std::uint64_t>(seconds * mix.format.sample_rate);
    if (kept == Background::kDuck) {
      const fs::path envelope = dub_dir / "duck.wav";
      const std::string curve = float_wav(duck_envelope(duck_spans(track->clips), seconds), kDuckEnvelopeRate);
      if (auto written = files::write_file_atomic(envelope, curve); !written) {
        return std::unexpected("无法写入配音时间轴：" + written.error());
      }
      mix.envelope = envelope.string();
    }
    progress(app, 94.0, request.audio_only ? "正在混合背景声并导出 MP3…" : "正在混合背景声…");
    placed = mix_dub_audio(ffmpeg, ffprobe, mix, output_arg, replace, state);
  } else if (request.audio_only) {
    progress(app, 94.0, "正在导出 MP3…");
    const auto seconds = track ? std::optional(static_cast<double>(track->samples) / kDubSampleRate) : std::nullopt;
    placed = export_dub_mp3(ffmpeg, ffprobe, timeline, output_arg, replace, state, seconds);
  } else {
    progress(app, 94.0, "正在替换原声…");
    placed = mux_dub_audio(ffmpeg, ffprobe, video_arg, timeline, output_arg, replace, state);
  }
  if (!placed) return std::unexpected(std::move(placed.error()));
  // Kept elsewhere: the page says where, and offers to save it.
  if (placed->unplaced) return placed;
  // The name as the request gave it, unless another file took it meanwhile.
  if (!placed->taken) placed->path = output;
  progress(app, 100.0, counts ? dub_done_message(counts->first, counts->second) : std::string("配音完成"));
  return placed;
}

}  // namespace korvinta::omnivoice

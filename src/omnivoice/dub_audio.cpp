/*
 * Turns the per-line speech clips into one 24000 Hz mono 16-bit track and hands it to ffmpeg to
 * make the final file. In timed mode, build_dub_timeline reads each clip and checks its format
 * with parse_clip. It then streams the clip's samples into the track after the silence that places
 * it, and patches the header once the length is known. In continuous mode, concat_dub_clips writes
 * a concat list and lets ffmpeg join the clips. export_dub_mp3, mux_dub_audio and mix_dub_audio
 * each run ffmpeg through run_into_output; they differ only in their arguments and in how long the
 * output must be.
 */
#include "omnivoice/dub_audio.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "common/job_control.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "media/output_check.hpp"
#include "media/probe.hpp"
#include "omnivoice/dub_plan.hpp"
#include "outputs/finish.hpp"
#include "platform/app_folders.hpp"
#include "process/runner.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// Lowest byte first, as WAV headers need: 36 is appended as 0x24 0x00 0x00 0x00. The shift binds
// tighter than the mask.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Only success or failure matters here: the captured output is dropped and a failure's text is
// passed on unchanged.
std::expected<void, std::string> run(const std::string& program, std::vector<std::string> args, JobState& state) {
  auto done = process::run_process_captured({program, std::move(args)}, state);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// Runs ffmpeg with the arguments `args` gives for a file name, through the
// one last step of every output: a temporary file beside `output` that
// takes the output's name only once the run succeeded and the file holds
// what `plan` says, so a failed, cancelled or cut-short dub leaves an
// earlier file of that name as it was; a finished file its folder refused
// is kept elsewhere for the user.
template <typename Args>
std::expected<files::PlacedFile, common::Failure> run_into_output(const std::string& ffmpeg, const std::string& ffprobe,
                                                                  const std::string& output, media::OutputPlan plan,
                                                                  const std::optional<files::FileIdentity>& replace,
                                                                  const Args& args, JobState& state) {
  // The job label names the MP3 for an audio plan and the video otherwise; the check is given both
  // tools and `plan`.
  const outputs::OutputJob job{
      .target = output,
      .replace = replace,
      .job = plan.kind == media::OutputKind::kAudio ? "配音 MP3" : "配音视频",
      .failed = "配音文件没有生成：ffmpeg 没有完成",
      .empty = kDubFileMissingText,
      .check = outputs::MediaCheck{ffmpeg, ffprobe, plan},
      .explain = {},
  };
  return outputs::finish_program_output(
      job,
      [&](const fs::path& file) -> outputs::RunLog {
        // `args` builds the command from the file name the finishing step hands over, and ffmpeg's
        // stderr is returned as the run log.
        auto done = process::run_process_captured({ffmpeg, args(file.string())}, state);
        if (!done) return std::unexpected(std::move(done.error()));
        return std::move(done->stderr_text);
      },
      state);
}

// Writes `count` zero samples.
int write_silence(int fd, std::uint64_t count) {
  // One shared 64 KiB block of zeros is written again and again, so silence of any length needs no
  // buffer of its own. One second (48000 bytes) is a single write, while a minute (2,880,000
  // bytes) takes 44.
  static const std::string kZeros(64 * 1024, '\0');
  // Two bytes per 16-bit sample. Every caller here passes at most the timeline's bound in samples,
  // so doubling stays in range.
  std::uint64_t bytes = count * 2;
  while (bytes > 0) {
    const auto chunk = static_cast<size_t>(std::min<std::uint64_t>(bytes, kZeros.size()));
    if (int error = common::write_all(fd, std::string_view(kZeros).substr(0, chunk))) return error;
    bytes -= chunk;
  }
  return 0;
}

// The whole clip is held in memory; a failed open or read reports errno's text.
std::expected<std::string, std::string> read_clip(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("无法读取配音：" + common::system_error_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("无法读取配音：" + common::system_error_text(errno));
  return bytes;
}

}  // namespace

// Bytes are widened as unsigned so a byte above 0x7F is not sign-extended; `|` binds looser than
// `<<`, so only the second byte is shifted.
std::uint16_t riff_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                << 8);
}

std::uint32_t riff_u32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(riff_u16(bytes, at)) | static_cast<std::uint32_t>(riff_u16(bytes, at + 2)) << 16;
}

// Walks the chunks that follow the 12-byte RIFF/WAVE preamble. For example, a clip with a plain
// 44-byte header has "fmt " at 12 with size 16, so the next chunk starts at 36; "data" lies there
// and its samples begin at 44.
std::optional<ClipSamples> parse_clip(std::string_view bytes) {
  if (bytes.size() < 20 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
  // Empty until a "fmt " chunk is seen, so a "data" chunk that comes first is refused rather than
  // read in an unknown format.
  std::optional<bool> format_ok;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = riff_u32(bytes, at + 4);
    const size_t data = at + 8;
    // A declared size larger than the bytes left is clamped, so a data chunk that overruns the
    // file yields only the samples actually present.
    const auto available = static_cast<size_t>(std::min<std::uint64_t>(size, bytes.size() - data));
    if (id == "fmt " && available >= 16) {
      // Accepted only for format tag 1, one channel, kDubSampleRate and 16 bits per sample; a
      // later "fmt " chunk replaces an earlier verdict.
      format_ok = riff_u16(bytes, data) == 1 && riff_u16(bytes, data + 2) == 1 &&
                  riff_u32(bytes, data + 4) == kDubSampleRate && riff_u16(bytes, data + 14) == 16;
    }
    if (id == "data") {
      if (!format_ok.value_or(false)) return std::nullopt;
      return ClipSamples{data, available / 2};
    }
    // Chunks are padded to an even length, so a 7-byte chunk is followed by one pad byte. A next
    // start past the end ends the parse with nothing.
    const std::uint64_t next = data + size + (size & 1);
    if (next > bytes.size()) return std::nullopt;
    at = static_cast<size_t>(next);
  }
  return std::nullopt;
}

std::uint64_t seconds_to_samples(double seconds) {
  // Zero, negative values and NaN all fail `seconds > 0` and give 0.
  if (!(seconds > 0)) return 0;
  // For example, 1.5 s gives 36000 samples, while 0.00002 s gives 0.48, which rounds to 0.
  const double samples = std::round(seconds * kDubSampleRate);
  // Doubles at or above this bound return the maximum instead of being cast, because casting a
  // double outside uint64's range is undefined.
  if (samples >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

std::string wav_header(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint64_t data_bytes) {
  // Sizes are stored in 32 bits. At the twelve-hour bound the timeline's data is 2,073,600,000
  // bytes, which fits.
  const auto size = static_cast<std::uint32_t>(data_bytes);
  // Bytes per frame: one 16-bit channel gives 2, so the byte rate at 24000 Hz is 48000.
  const auto block = static_cast<std::uint16_t>(channels * bits / 8);
  std::string out = "RIFF";
  // The RIFF size counts everything after its own field: "WAVE" (4 bytes), the fmt chunk (24) and
  // the data chunk's header (8) make 36, plus the data.
  put_u32(out, size + 36);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, format_tag);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * block);
  put_u16(out, block);
  put_u16(out, bits);
  out += "data";
  put_u32(out, size);
  return out;
}

std::string timeline_header(std::uint64_t samples) { return wav_header(1, 1, kDubSampleRate, 16, samples * 2); }

// Each float's bit pattern is copied into an integer with memcpy and written lowest byte first
// under format tag 3.
std::string float_wav(const std::vector<float>& samples, std::uint32_t rate) {
  std::string out = wav_header(3, 1, rate, 32, samples.size() * 4);
  out.reserve(out.size() + samples.size() * 4);
  for (const float sample : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &sample, sizeof bits);
    put_u32(out, bits);
  }
  return out;
}

std::expected<DubTimeline, std::string> build_dub_timeline(const std::vector<double>& starts, double duration,
                                                           const fs::path& dub_dir, const fs::path& timeline) {
  // Both lengths are compared in samples: the requested length is refused here, and each clip's
  // end is refused inside the loop.
  const std::uint64_t max_samples = seconds_to_samples(kMaxTimelineSeconds);
  const std::uint64_t wanted_length = seconds_to_samples(duration);
  if (wanted_length > max_samples) return std::unexpected(std::string(kTimelineTooLongText));

  common::UniqueFd fd(::open(timeline.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected("无法写入配音时间轴：" + common::system_error_text(errno));
  auto write_failed = [](int error) {
    return std::unexpected("无法写入配音时间轴：" + common::system_error_text(error));
  };
  // The header's sizes are known at the end; it is written again then.
  if (int error = common::write_all(fd.get(), timeline_header(0))) return write_failed(error);

  DubTimeline track;
  track.clips.reserve(starts.size());
  std::uint64_t end = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const fs::path clip = dub_dir / clip_name(i);
    std::error_code ec;
    if (!fs::is_regular_file(clip, ec)) return std::unexpected("第 " + std::to_string(i + 1) + " 段配音没有生成");
    auto bytes = read_clip(clip);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto samples = parse_clip(*bytes);
    if (!samples) return std::unexpected("配音格式不对：" + common::sanitize_utf8(clip.string()));
    const std::uint64_t position = std::max(seconds_to_samples(starts[i]), end);
    // Written as a subtraction so that position plus count is never computed past the bound;
    // position is already known to be at most max_samples.
    if (position > max_samples || samples->count > max_samples - position) {
      return std::unexpected(std::string(kTimelineTooLongText));
    }
    if (int error = write_silence(fd.get(), position - end)) return write_failed(error);
    // Samples are little-endian in the clip and in the track: copied as they are.
    if (int error = common::write_all(fd.get(), std::string_view(*bytes).substr(samples->offset, samples->count * 2))) {
      return write_failed(error);
    }
    // The span recorded is where the clip was placed, not the line's requested start, so the
    // ducking spans built from `clips` follow the speech as it sounds.
    end = position + samples->count;
    track.clips.push_back({static_cast<double>(position) / kDubSampleRate, static_cast<double>(end) / kDubSampleRate});
  }
  // The track runs until the last clip ends or to `duration`, whichever is later, and the rest is
  // filled with silence.
  const std::uint64_t length = std::max(end, wanted_length);
  if (int error = write_silence(fd.get(), length - end)) return write_failed(error);
  const std::string header = timeline_header(length);
  // pwrite overwrites the placeholder header at offset 0; a short write counts as a failure.
  if (::pwrite(fd.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    return write_failed(errno);
  }
  // Closing explicitly lets an error reported at close fail the build.
  if (int error = fd.close()) return write_failed(error);
  track.samples = length;
  return track;
}

std::vector<fs::path> collect_clip_paths(const fs::path& dub_dir, std::size_t count) {
  std::vector<fs::path> clips;
  clips.reserve(count);
  for (std::size_t i = 0; i < count; ++i) clips.push_back(dub_dir / clip_name(i));
  return clips;
}

std::string concat_list(const std::vector<fs::path>& clips) {
  std::string out;
  for (const auto& clip : clips) {
    out += "file '";
    for (char c : clip.string()) {
      if (c == '\\') {
        out += '/';
      } else if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += "'\n";
  }
  return out;
}

std::vector<std::string> concat_args(const std::string& list, const std::string& timeline) {
  // "-safe 0" lets the concat demuxer take absolute paths, and "-c copy" joins the clips without
  // re-encoding, so all the clips must share one format.
  return {"-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", timeline};
}

std::vector<std::string> mp3_args(const std::string& timeline, const std::string& output) {
  return {"-y", "-i", timeline, "-vn", "-c:a", "libmp3lame", "-b:a", "192k", output};
}

std::vector<std::string> mux_args(const std::string& video, const std::string& timeline, const std::string& output) {
  // Takes the first video stream of the video and the first audio stream of the track; the picture
  // is copied, the sound is encoded as AAC, and +faststart moves the index to the file's start.
  return {"-y",   "-i",   video,  "-i",  timeline, "-map", "0:v:0",     "-map",       "1:a:0",
          "-c:v", "copy", "-c:a", "aac", "-b:a",   "192k", "-movflags", "+faststart", output};
}

std::expected<void, std::string> concat_dub_clips(const std::string& ffmpeg, const std::vector<fs::path>& clips,
                                                  const fs::path& timeline, const fs::path& dub_dir, JobState& state) {
  if (clips.empty()) return std::unexpected(std::string("没有可合成的配音"));
  const fs::path list = dub_dir / "concat.txt";
  {
    common::UniqueFd fd(::open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected("无法写入时间轴：" + common::system_error_text(errno));
    if (int error = common::write_all(fd.get(), concat_list(clips))) {
      return std::unexpected("无法写入时间轴：" + common::system_error_text(error));
    }
  }
  return run(ffmpeg, concat_args(list.string(), timeline.string()), state);
}

std::expected<files::PlacedFile, common::Failure> export_dub_mp3(const std::string& ffmpeg, const std::string& ffprobe,
                                                                 const fs::path& timeline, const std::string& output,
                                                                 const std::optional<files::FileIdentity>& replace,
                                                                 JobState& state, std::optional<double> seconds) {
  // The MP3 lasts as long as the track it was made of.
  auto length = seconds ? std::expected<double, std::string>(*seconds)
                        : media::probe_media_duration(ffprobe, timeline.string(), state);
  // Only cancellation stops the export. Any other probe failure leaves the duration unknown, and
  // the plan then asks for no particular length.
  if (!length && length.error() == common::kCancelledText) return std::unexpected(length.error());
  const media::OutputPlan plan{.kind = media::OutputKind::kAudio,
                               .duration = length ? std::optional(*length) : std::nullopt};
  return run_into_output(
      ffmpeg, ffprobe, output, plan, replace,
      [&](const std::string& file) { return mp3_args(timeline.string(), file); }, state);
}

std::expected<files::PlacedFile, common::Failure> mux_dub_audio(const std::string& ffmpeg, const std::string& ffprobe,
                                                                const std::string& video, const fs::path& timeline,
                                                                const std::string& output,
                                                                const std::optional<files::FileIdentity>& replace,
                                                                JobState& state) {
  // As long as the longer of the picture and the track: whole when its end
  // decodes.
  return run_into_output(
      ffmpeg, ffprobe, output, media::OutputPlan{.kind = media::OutputKind::kVideo, .duration = std::nullopt}, replace,
      [&](const std::string& file) { return mux_args(video, timeline.string(), file); }, state);
}

std::expected<files::PlacedFile, common::Failure> mix_dub_audio(const std::string& ffmpeg, const std::string& ffprobe,
                                                                const MixSpec& spec, const std::string& output,
                                                                const std::optional<files::FileIdentity>& replace,
                                                                JobState& state) {
  // The mix is cut to exactly its length, so an MP3 must last that long; a
  // video is whole when its end decodes, as for the plain mux.
  media::OutputPlan plan{.kind = media::OutputKind::kVideo, .duration = std::nullopt};
  // The MP3 plan needs a positive sample rate to turn `spec.length` into seconds: 480000 samples
  // at 48000 Hz is 10 s. With a picture, or a rate of 0, the video plan stands.
  if (!spec.picture && spec.format.sample_rate > 0) {
    plan = media::OutputPlan{.kind = media::OutputKind::kAudio,
                             .duration = static_cast<double>(spec.length) / spec.format.sample_rate};
  }
  return run_into_output(
      ffmpeg, ffprobe, output, plan, replace, [&](const std::string& file) { return mix_args(spec, file); }, state);
}

}  // namespace korvinta::omnivoice

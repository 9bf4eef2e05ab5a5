/*
 * Takes a Base64 WAV recording from the page, checks it strictly, saves it under a new
 * time-stamped name in the voice folder's "samples", and normalises its loudness with two ffmpeg
 * loudnorm passes. The same normalisation finishes the reference clip cut from the user's own
 * file. wav_layout walks the RIFF chunks and serves both the sanity check and the length. The
 * length decides how often a short clip is looped before it is measured. The first pass's JSON is
 * parsed into the second pass's filter, whose output is written beside the file and then moved
 * over it.
 */
#include "omnivoice/voice_sample.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <system_error>

#include "common/json.hpp"
#include "common/numbers.hpp"
#include "common/read_file.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "media/probe.hpp"
#include "omnivoice/dub_audio.hpp"
#include "omnivoice/environment.hpp"
#include "process/probe.hpp"
#include "process/runner.hpp"
#include "programs/lookup.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// The target, shared by both passes: -16 LUFS integrated, -1.5 dBTP true peak, loudness range 11,
// so the second pass applies the same settings the first one measured for.
constexpr std::string_view kLoudnorm = "loudnorm=I=-16:TP=-1.5:LRA=11";
// A pass over a clip of at most a few minutes; far more than it ever needs.
constexpr std::chrono::milliseconds kLoudnessTimeLimit{300'000};
// A clip read whole to learn its length; far past any recording or reference.
constexpr std::size_t kLengthReadCap = 64u << 20;
// The most repeats of a clip; only clips of a hundredth of a second need them all.
constexpr int kMaxLoudnessLoops = 400;
// Samples saved within one millisecond get the next free name.
constexpr int kNameAttempts = 1000;

// Standard alphabet only: '=', '-', '_' and whitespace give -1, so decode_base64_strict rejects
// them.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The "fmt " figures of a RIFF/WAVE file and where its "data" chunk lies,
// its size cut at the end of the bytes; none when a "fmt " chunk is cut short
// or no "data" chunk follows one.
struct WavLayout {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint64_t data_bytes = 0;
};

// Chunks are padded to even sizes, so an odd size skips one more byte: a chunk at 12 with size 17
// puts the next at 12 + 8 + 17 + 1 = 38. A later "fmt " chunk replaces an earlier one, and the
// first "data" chunk ends the walk.
std::optional<WavLayout> wav_layout(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
  std::optional<WavLayout> layout;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint64_t size = riff_u32(bytes, at + 4);
    const size_t data = at + 8;
    if (id == "fmt ") {
      // The 16 figure bytes must be both declared and present; the byte rate at offset 8 is not
      // read.
      if (size < 16 || data + 16 > bytes.size()) return std::nullopt;
      layout = WavLayout{riff_u16(bytes, data),      riff_u16(bytes, data + 2),  riff_u32(bytes, data + 4),
                         riff_u16(bytes, data + 12), riff_u16(bytes, data + 14), 0};
    }
    if (id == "data") {
      if (!layout) return std::nullopt;
      // A declared size past the end is cut to what remains: 1,000,000 declared with 500 bytes
      // left gives 500, so a truncated file still has a layout.
      layout->data_bytes = std::min<std::uint64_t>(size, bytes.size() - data);
      return layout;
    }
    at = static_cast<size_t>(data + size + (size & 1));
  }
  return std::nullopt;
}

// PCM (integer or float) with figures a recording can have and at least one
// whole frame of samples.
bool is_sane_pcm_wav(std::string_view bytes) {
  // Tag 1 is integer PCM and 3 is IEEE float; block_align must equal channels times bytes per
  // sample (2 channels of 16 bits give 4), and the data must hold at least one frame.
  const auto l = wav_layout(bytes);
  return l && (l->tag == 1 || l->tag == 3) && l->channels >= 1 && l->channels <= 8 && l->rate >= 8'000 &&
         l->rate <= 384'000 && (l->bits == 8 || l->bits == 16 || l->bits == 24 || l->bits == 32) &&
         l->block_align == l->channels * (l->bits / 8) && l->data_bytes >= l->block_align;
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch gives 0, so a sample name never carries a minus sign.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Creates a new sample file under a name no other sample has.
std::expected<fs::path, std::string> write_new_sample(const fs::path& samples, std::string_view bytes) {
  const std::int64_t stamp = now_ms();
  // O_EXCL makes a taken name fail with EEXIST, which moves on to the next millisecond's name;
  // after 1000 taken names EEXIST is reported. Any other error stops at once.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path file = samples / voice_sample_name(stamp + attempt);
    common::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected("无法保存录音：" + common::system_error_text(errno));
    }
    // A failed write or close removes the partial file, so no broken sample is left under a sample
    // name.
    int error = common::write_all(fd.get(), bytes);
    if (error == 0) error = fd.close();
    if (error != 0) {
      std::error_code ignored;
      fs::remove(file, ignored);
      return std::unexpected("无法保存录音：" + common::system_error_text(error));
    }
    return file;
  }
  return std::unexpected("无法保存录音：" + common::system_error_text(EEXIST));
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  // Padding is required: "TQ" is rejected where "TQ==" is accepted.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::array<int, 4> v{};
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at + static_cast<size_t>(i)];
      // '=' is allowed only in the last group and only at positions 2 and 3; anything after a '='
      // is rejected, and a '=' elsewhere reaches base64_value and fails.
      if (c == '=' && last && i >= 2) {
        ++padding;
        v[static_cast<size_t>(i)] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      v[static_cast<size_t>(i)] = base64_value(c);
      if (v[static_cast<size_t>(i)] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits: "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000, whose low 16
    // bits are zero, so it is canonical and yields the single byte 0x4D.
    const std::uint32_t group = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // Canonical: the bits that padding leaves over must be zero.
    if ((padding == 2 && (group & 0xFFFF) != 0) || (padding == 1 && (group & 0xFF) != 0)) return std::nullopt;
    // Two padding signs leave one byte, one leaves two, none leaves three.
    out.push_back(static_cast<char>(group >> 16 & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::expected<std::string, std::string> decode_voice_sample(std::string_view wav_base64) {
  const std::string_view text = common::trim_unicode(wav_base64);
  // A text past this would decode to more than the largest recording.
  if (text.size() > (kMaxRecordingBytes + 2) / 3 * 4) return std::unexpected(std::string(kBadRecordingText));
  auto bytes = decode_base64_strict(text);
  if (!bytes || bytes->size() < kMinRecordingBytes || bytes->size() > kMaxRecordingBytes ||
      bytes->substr(0, 4) != "RIFF" || bytes->substr(8, 4) != "WAVE" || !is_sane_pcm_wav(*bytes)) {
    return std::unexpected(std::string(kBadRecordingText));
  }
  return std::move(*bytes);
}

std::string voice_sample_name(std::int64_t unix_ms) { return "voice-sample-" + std::to_string(unix_ms) + ".wav"; }

std::optional<double> wav_duration_seconds(std::string_view bytes) {
  const auto l = wav_layout(bytes);
  if (!l || l->rate == 0 || l->block_align == 0) return std::nullopt;
  // Integer division drops a partial frame: 48,001 data bytes with block_align 2 at 24000 Hz give
  // 24,000 frames, that is 1.0 s.
  return static_cast<double>(l->data_bytes / l->block_align) / l->rate;
}

int loudness_extra_loops(std::optional<double> seconds) {
  // !(x > 0) also turns away NaN. A 1.0 s clip gets ceil(4 / 1) - 1 = 3 extra plays (4 s in all),
  // a 1.5 s clip gets 2 (4.5 s), and a 0.001 s clip is capped at 400.
  if (!seconds || !(*seconds > 0) || *seconds >= kLoudnessMinSeconds) return 0;
  return static_cast<int>(std::min(std::ceil(kLoudnessMinSeconds / *seconds) - 1, double{kMaxLoudnessLoops}));
}

std::optional<double> json_finite_number_field(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  // loudnorm prints its figures as JSON strings, so a member that is a JSON number is refused
  // rather than read.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return common::parse_double(found->get_ref<const std::string&>());
}

std::optional<LoudnessMeasurement> parse_loudness_measurement(std::string_view ffmpeg_stderr) {
  // The last '{' and the first '}' after it bound the block printed at the end, so earlier braces
  // in the log are skipped; a nested object would be cut short there.
  const size_t open = ffmpeg_stderr.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = ffmpeg_stderr.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  const auto parsed = common::parse_json_lenient(ffmpeg_stderr.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& json = *parsed;
  LoudnessMeasurement m;
  // Any one of the five missing or unreadable gives none; no partial measurement is returned.
  for (auto [key, slot] :
       {std::pair{"input_i", &m.input_i}, std::pair{"input_tp", &m.input_tp}, std::pair{"input_lra", &m.input_lra},
        std::pair{"input_thresh", &m.input_thresh}, std::pair{"target_offset", &m.target_offset}}) {
    const auto value = json_finite_number_field(json, key);
    if (!value) return std::nullopt;
    *slot = *value;
  }
  return m;
}

std::string loudnorm_apply_filter(const LoudnessMeasurement& m) {
  using common::format_fixed;
  // Each figure is given to two decimals; linear=true has loudnorm apply one gain from these
  // measured values.
  return std::string(kLoudnorm) + ":measured_I=" + format_fixed(m.input_i, 2) +
         ":measured_TP=" + format_fixed(m.input_tp, 2) + ":measured_LRA=" + format_fixed(m.input_lra, 2) +
         ":measured_thresh=" + format_fixed(m.input_thresh, 2) + ":offset=" + format_fixed(m.target_offset, 2) +
         ":linear=true";
}

std::expected<void, std::string> normalize_reference_loudness(const std::string& ffmpeg, const fs::path& file) {
  // A short clip is taken repeated to a length loudnorm handles, then cut back.
  std::optional<double> seconds;
  // A file that cannot be read, or is over 64 MiB, has no known length and so is not looped.
  if (const auto bytes = common::read_small_file(file, kLengthReadCap)) seconds = wav_duration_seconds(*bytes);
  const int loops = loudness_extra_loops(seconds);
  std::vector<std::string> input;
  // -stream_loop N plays the input N + 1 times and must come before the -i it applies to; both
  // passes use this same input list.
  if (loops > 0) input = {"-stream_loop", std::to_string(loops)};
  input.insert(input.end(), {"-i", file.string()});

  std::vector<std::string> measure = {"-hide_banner"};
  measure.insert(measure.end(), input.begin(), input.end());
  // The first pass only measures: its audio goes to the null muxer and its report is read from the
  // error output.
  measure.insert(measure.end(), {"-af", std::string(kLoudnorm) + ":print_format=json", "-f", "null", "-"});
  auto measured = process::run_probe(
      {.program = ffmpeg, .args = std::move(measure), .time_limit = kLoudnessTimeLimit, .output_cap = 4 << 20});
  if (!measured) return std::unexpected("无法测量参考音频音量：" + measured.error());
  // A failed run is an error, but a report that cannot be parsed returns success and leaves the
  // file untouched.
  if (!measured->succeeded()) return std::unexpected(std::string("无法测量参考音频音量"));
  const auto values = parse_loudness_measurement(common::sanitize_utf8(measured->stderr_text));
  if (!values) return {};

  fs::path target = file;
  // "a.wav" becomes "a.norm.wav" in the same folder, so the rename below stays on one file system.
  target.replace_extension("norm.wav");
  std::vector<std::string> apply = {"-y", "-hide_banner"};
  apply.insert(apply.end(), input.begin(), input.end());
  apply.insert(apply.end(), {"-af", loudnorm_apply_filter(*values), "-ac", "1", "-ar", "24000", "-c:a", "pcm_s16le"});
  // The loop is cut back to the clip's own length in microseconds, e.g. 1.5 s gives "1500000us";
  // loops > 0 means the length is known.
  if (loops > 0) apply.insert(apply.end(), {"-t", std::to_string(std::llround(*seconds * 1e6)) + "us"});
  apply.push_back(target.string());
  std::error_code ignored;
  auto applied = process::run_probe(
      {.program = ffmpeg, .args = std::move(apply), .time_limit = kLoudnessTimeLimit, .output_cap = 64 << 10});
  if (!applied) {
    fs::remove(target, ignored);
    return std::unexpected("无法调整参考音频音量：" + applied.error());
  }
  if (!applied->succeeded() || !fs::is_regular_file(target, ignored)) {
    fs::remove(target, ignored);
    return std::unexpected(std::string("无法调整参考音频音量"));
  }
  std::error_code ec;
  // When rename fails the result is copied over the original instead, and the temporary file is
  // removed either way.
  fs::rename(target, file, ec);
  if (ec) {
    fs::copy_file(target, file, fs::copy_options::overwrite_existing, ec);
    fs::remove(target, ignored);
    if (ec) return std::unexpected("无法写回参考音频：" + ec.message());
  }
  return {};
}

std::expected<std::string, std::string> store_voice_sample(std::string_view wav_base64) {
  auto bytes = decode_voice_sample(wav_base64);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto home = ensure_voice_home();
  if (!home) return std::unexpected("无法保存录音：" + home.error());
  const fs::path samples = *home / "samples";
  std::error_code ec;
  fs::create_directories(samples, ec);
  if (ec) return std::unexpected("无法保存录音：" + ec.message());
  // The sample is written before normalisation; if normalisation fails, or ffmpeg is not found,
  // only this new file is removed.
  auto file = write_new_sample(samples, *bytes);
  if (!file) return std::unexpected(std::move(file.error()));
  auto tools = programs::require_ffmpeg();
  std::expected<void, std::string> normalized =
      tools ? normalize_reference_loudness(tools->ffmpeg.string(), *file) : std::unexpected(std::move(tools.error()));
  if (!normalized) {
    std::error_code ignored;
    fs::remove(*file, ignored);
    return std::unexpected(std::move(normalized.error()));
  }
  return common::sanitize_utf8(file->string());
}

std::expected<fs::path, std::string> prepare_reference_audio(const std::string& ffmpeg, const std::string& ffprobe,
                                                             const fs::path& reference, const fs::path& dub_dir,
                                                             JobState& state) {
  // Probing runs under the job's controls; a length under 1 s is refused and one over 10 s is cut
  // with -t 10.
  auto duration = media::probe_media_duration(ffprobe, reference.string(), state);
  if (!duration) return std::unexpected(std::string("无法读取参考音频，请换一个 wav、mp3 或 m4a 文件"));
  if (*duration < 1.0) return std::unexpected(std::string("参考音频太短，请提供大约 3 到 10 秒的录音"));
  const fs::path output = dub_dir / "voice-ref.wav";
  std::vector<std::string> args = {"-y", "-i", reference.string()};
  if (*duration > 10.0) args.insert(args.end(), {"-t", "10"});
  // -vn drops any video stream; the clip is mono 24000 Hz 16-bit, the format normalisation writes
  // too.
  args.insert(args.end(), {"-vn", "-ac", "1", "-ar", "24000", "-c:a", "pcm_s16le", output.string()});
  auto converted = process::run_process_captured({ffmpeg, std::move(args)}, state);
  if (!converted) return std::unexpected(std::move(converted.error()));
  std::error_code ec;
  if (!fs::is_regular_file(output, ec)) return std::unexpected(std::string("无法准备参考音频"));
  // Unlike the conversion above, the loudness passes run outside the job state, so cancelling does
  // not stop them.
  if (auto normalized = normalize_reference_loudness(ffmpeg, output); !normalized) {
    return std::unexpected(std::move(normalized.error()));
  }
  return output;
}

}  // namespace korvinta::omnivoice

/*
 * Checks that a file a job's ffmpeg wrote is whole before it is given its name. check_media_output
 * runs ffprobe once with stream_lengths_args, reads the file's length from that list and compares
 * it with the plan. It then takes the longest picture or sound stream as the end and runs ffmpeg
 * with decode_check_args from a start point, video only over its last kVideoTailSeconds. The last
 * progress time plus the start must reach that end. A cancellation from the runner is passed on as
 * its own text, while other failures become the user's words. count_stream_packets is a separate
 * ffprobe query for the packet count of one stream.
 */
#include "media/output_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/job_control.hpp"
#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "process/runner.hpp"

namespace korvinta::media {
namespace fs = std::filesystem;

namespace {

std::string seconds_text(double seconds) { return common::format_fixed(seconds, 1); }

// A number of ffmpeg's progress: "+" before it is allowed once.
std::optional<double> read_float(std::string_view text) {
  // A "+" is dropped only when a digit or other non-sign follows, so "+12.5" reads as 12.5 while
  // "++5" and "+-5" go to parse_double unchanged.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return common::parse_double(text);
}

// The fields of one of the list's lines after its section's name ("format"
// or "stream"); none for a line of another section.
std::optional<std::string_view> fields_of(std::string_view line, std::string_view section) {
  // The section name must be followed by a comma: "format,12.3" gives "12.3", but "formats,1" or a
  // bare "format" gives none.
  if (!line.starts_with(section) || line.size() <= section.size() || line[section.size()] != ',') return std::nullopt;
  return line.substr(section.size() + 1);
}

std::optional<double> positive_seconds(std::string_view text) {
  const auto seconds = common::parse_double(common::trim_unicode(text));
  // Zero, negative, infinite and NaN lengths all read as none, so such a stream never sets the
  // end.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace

std::vector<std::string> decode_check_args(const fs::path& file, double start) {
  std::vector<std::string> args{"-v", "error", "-nostdin", "-nostats"};
  // "-ss" comes before "-i", so the input is sought rather than decoded up to the start; it is
  // only given for a positive start, with three decimals.
  if (start > 0) args.insert(args.end(), {"-ss", common::format_fixed(start, 3)});
  args.insert(args.end(), {"-i", file.string(), "-f", "null", "-progress", "pipe:1", "-"});
  return args;
}

std::vector<std::string> stream_lengths_args(const fs::path& file) {
  return {"-v",  "error",   "-show_entries", "stream=codec_type,duration:format=duration",
          "-of", "csv=p=1", file.string()};
}

std::optional<double> media_length(std::string_view report) {
  std::optional<double> length;
  for (const std::string_view line : common::lines(report)) {
    // Each format line overwrites the result, so the last one decides, even when it reads as none.
    if (const auto fields = fields_of(line, "format")) length = positive_seconds(*fields);
  }
  return length;
}

std::optional<double> media_end(std::string_view report) {
  std::optional<double> end;
  for (const std::string_view line : common::lines(report)) {
    const auto fields = fields_of(line, "stream");
    if (!fields) continue;
    // After "stream," the fields are "<type>,<length>". For example, "video,10.0" and "audio,10.2"
    // give 10.2, and subtitle or data streams are skipped.
    const std::size_t comma = fields->find(',');
    if (comma == std::string_view::npos) continue;
    const std::string_view type = fields->substr(0, comma);
    if (type != "video" && type != "audio") continue;
    if (const auto seconds = positive_seconds(fields->substr(comma + 1))) end = std::max(end.value_or(0), *seconds);
  }
  return end;
}

std::optional<double> parse_ffmpeg_out_time(std::string_view line) {
  line = common::trim_unicode(line);
  if (line.starts_with("out_time_us=")) {
    // 12 is the length of "out_time_us=", and microseconds become seconds: "out_time_us=5000000"
    // gives 5.
    const auto us = read_float(common::trim_unicode(line.substr(12)));
    if (!us) return std::nullopt;
    return *us / 1'000'000;
  }
  if (line.starts_with("out_time=")) {
    std::string_view rest = line.substr(9);
    double fields[3];
    // Hours, minutes and seconds: "out_time=00:01:02.5" gives 62.5. The third field takes the rest
    // of the line, and fewer than two colons give none.
    for (int i = 0; i < 3; ++i) {
      const size_t colon = rest.find(':');
      if (colon == std::string_view::npos && i < 2) return std::nullopt;
      const auto v = read_float(rest.substr(0, colon));
      if (!v) return std::nullopt;
      fields[i] = *v;
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return fields[0] * 3600 + fields[1] * 60 + fields[2];
  }
  return std::nullopt;
}

std::optional<double> decoded_seconds(std::string_view progress) {
  std::optional<double> seconds;
  for (const std::string_view line : common::lines(progress)) {
    const auto time = parse_ffmpeg_out_time(line);
    // A later valid line replaces an earlier one, and negative or non-finite times are passed
    // over.
    if (time && std::isfinite(*time) && *time >= 0) seconds = *time;
  }
  return seconds;
}

std::expected<void, std::string> check_media_output(const fs::path& ffmpeg, const fs::path& ffprobe,
                                                    const fs::path& file, const OutputPlan& plan, JobState& state) {
  // The file's length and its streams' in one run of ffprobe.
  auto probed = process::run_process_captured({ffprobe.string(), stream_lengths_args(file)}, state);
  // Only a cancellation is returned as it is; any other ffprobe failure leaves no report and ends
  // in the no-length error.
  if (!probed && probed.error() == common::kCancelledText) return std::unexpected(probed.error());
  const auto length = probed ? media_length(probed->stdout_text) : std::nullopt;
  if (!length) return std::unexpected(std::string("文件读不出时长"));
  // With or_longer only a short file fails: for a plan of 60 s, a length of 59.6 fits and 59.4
  // does not. Without it, the length must lie within 0.5 s either way.
  const bool fits = !plan.duration || (plan.or_longer ? *length + kOutputDurationTolerance >= *plan.duration
                                                      : std::abs(*length - *plan.duration) <= kOutputDurationTolerance);
  if (!fits) {
    return std::unexpected(fmt::format("时长 {} 秒，应为 {} 秒", seconds_text(*length), seconds_text(*plan.duration)));
  }
  // The picture and the sound must decode to their end; a subtitle track
  // may run longer, and is not decoded.
  const double end = media_end(probed->stdout_text).value_or(*length);
  const double start = plan.kind == OutputKind::kVideo ? std::max(0.0, end - kVideoTailSeconds) : 0.0;
  auto decoded = process::run_process_captured({ffmpeg.string(), decode_check_args(file, start)}, state);
  if (!decoded) {
    if (decoded.error() == common::kCancelledText) return std::unexpected(decoded.error());
    return std::unexpected(std::string("文件无法解码"));
  }
  // Progress times count from the seek point, so the start is added back; with no progress line,
  // only the start counts as reached.
  const double reached = start + decoded_seconds(decoded->stdout_text).value_or(0);
  // For an end of 120 and a start of 117, a decoded 2.6 reaches 119.6, which is within 0.5 and
  // passes, while 2.4 fails.
  if (reached + kOutputDurationTolerance < end) {
    if (plan.kind == OutputKind::kVideo) return std::unexpected(std::string("文件的结尾无法解码"));
    return std::unexpected(fmt::format("只能解码出 {} 秒，应为 {} 秒", seconds_text(reached), seconds_text(end)));
  }
  return {};
}

std::vector<std::string> count_packets_args(const fs::path& media, std::uint32_t index) {
  return {"-v",
          "error",
          "-select_streams",
          std::to_string(index),
          "-count_packets",
          "-show_entries",
          "stream=nb_read_packets",
          "-of",
          "default=noprint_wrappers=1:nokey=1",
          media.string()};
}

std::expected<std::optional<std::uint64_t>, std::string> count_stream_packets(const fs::path& ffprobe,
                                                                              const fs::path& media,
                                                                              std::uint32_t index, JobState& state) {
  auto counted = process::run_process_captured({ffprobe.string(), count_packets_args(media, index)}, state);
  // A failed run other than a cancellation is answered as "not known", not as an error; unreadable
  // output below is treated the same way.
  if (!counted) {
    if (counted.error() == common::kCancelledText) return std::unexpected(counted.error());
    return std::optional<std::uint64_t>();
  }
  const auto number = common::parse_integer<std::uint64_t>(common::trim_unicode(counted->stdout_text));
  if (!number) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(*number);
}

}  // namespace korvinta::media

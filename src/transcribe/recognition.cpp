/*
 * Builds the pieces of a recognition run that start no process and touch no disk: the SRT path
 * beside the media, ffmpeg's and whisper-cli's argument lists, the thread count, and readings of
 * progress lines and extraction errors. recogniser_output_base and work_side_output_path pair up.
 * For a work file "/w/transcribe-7.wav" the SRT path is "/w/transcribe-7.srt", and the base handed
 * to the recogniser is "/w/transcribe-7". The recogniser's appended ".srt" then lands back on that
 * same path.
 */
#include "transcribe/recognition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "common/file_names.hpp"
#include "common/job_control.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace korvinta::transcribe {

namespace fs = std::filesystem;

fs::path transcript_output_path(const fs::path& media) {
  // A media path such as "/m/" has an empty stem, hence the "speech" fallback; fit_file_name
  // receives the stem and the suffix separately.
  const fs::path stem = media.stem();
  const std::string name =
      common::fit_file_name(stem.empty() ? std::string("speech") : stem.string(), ".recognized.srt");
  return media.has_parent_path() ? media.parent_path() / name : fs::path(name);
}

fs::path recogniser_output_base(const fs::path& output) {
  fs::path base = output;
  // With no argument only the last extension goes: "a.b.srt" becomes "a.b", "/w/transcribe-7.srt"
  // becomes "/w/transcribe-7".
  base.replace_extension();
  return base;
}

fs::path work_side_output_path(const fs::path& work_file) {
  fs::path srt = work_file;
  srt.replace_extension("srt");
  return srt;
}

// For example, 16 reported gives 8, 2 gives 2 and 0 gives 4.
unsigned recogniser_thread_count(unsigned reported) { return reported == 0 ? 4u : std::min(reported, 8u); }

std::vector<std::string> extraction_arguments(const fs::path& media, const fs::path& work_file) {
  return {"-y", "-i", media.string(), "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", work_file.string()};
}

std::vector<std::string> recogniser_arguments(const fs::path& model, const fs::path& work_file,
                                              const fs::path& output_base, unsigned threads) {
  return {
      "-m", model.string(),         "-f", work_file.string(), "-l", "auto", "-osrt", "-of", output_base.string(), "-pp",
      "-t", std::to_string(threads)};
}

std::optional<int> whisper_progress_percent(std::string_view line) {
  constexpr std::string_view kMarker = "progress =";
  // Only the first run of digits after the marker counts: "progress =  35%" gives 35, "progress =
  // 150%" gives nothing, and a line without the marker or without digits gives nothing.
  const size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = common::trim_unicode(line.substr(at + kMarker.size()));
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto first = std::ranges::find_if(rest, is_digit);
  if (first == rest.end()) return std::nullopt;
  const auto last = std::find_if_not(first, rest.end(), is_digit);
  // A run of digits too long for the type is far above 100 anyway.
  const auto value = common::parse_integer<std::uint64_t>(std::string_view(first, last));
  if (!value || *value > 100) return std::nullopt;
  return static_cast<int>(*value);
}

std::string recognising_message(int percent) { return fmt::format("正在识别语音… {}%", percent); }

std::string explain_extraction_failure(std::string_view error) {
  // Cancellation passes through unchanged, so callers can still compare the answer with
  // kCancelledText.
  if (error == common::kCancelledText) return std::string(error);
  // ffmpeg's messages for a media without a usable stream or with an empty output both become
  // kNoSound.
  if (error.find("does not contain any stream") != std::string_view::npos ||
      error.find("Output file is empty") != std::string_view::npos) {
    return std::string(kNoSound);
  }
  return fmt::format("无法提取声音：{}", error);
}

}  // namespace korvinta::transcribe

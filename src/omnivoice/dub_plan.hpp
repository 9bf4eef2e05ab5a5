// The pure steps of the dubbing job: the request's cues turned into the lines
// to speak (grouped, joined and merged in timed mode), the job file the
// dubbing script reads, the clips' names and the script's line protocol.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "omnivoice/dub_cache.hpp"

namespace korvinta::omnivoice {

struct DubCue {
  std::string text;
  double start = 0;
  double end = 0;
};

struct DubRequest {
  std::string video_path;
  std::string output_path;
  std::string voice;
  std::string ref_audio;
  std::string ref_text;
  bool audio_only = false;
  bool continuous = false;
  std::string proxy;
  std::string language;
  std::vector<DubCue> cues;
  // What stays under the voice: "replace" (nothing), "duck" or "separate" (dub_mix.hpp).
  std::string background = "replace";
};

// One line to speak: trimmed, non-empty text and its start in seconds.
struct DubLine {
  std::string text;
  double start = 0;
};

// Continuous mode: every cue's text without line breaks, trimmed; empty ones dropped.
std::vector<DubLine> collect_speech_lines(const std::vector<DubCue>& cues);

// Timed mode: cues with text and finite times grouped (at most 3 a group,
// a gap above 1.2 s closes it), each group joined into one line, and lines
// that start within 0.05 s of the previous one merged into it.
std::vector<DubLine> build_timed_lines(const std::vector<DubCue>& cues);
// True when no cue starts or ends past `limit` seconds (times that are not
// finite place nothing and do not count).
bool cue_times_within(const std::vector<DubCue>& cues, double limit);
// The text of one group: pieces without line breaks, trimmed, joined with
// "。" where the text so far does not already end in a pause mark.
std::string join_cue_group(const std::vector<DubCue>& group);

inline constexpr std::string_view kOverwritesVideoText = "配音文件不能覆盖原视频";
inline constexpr std::string_view kOverwritesReferenceText = "配音文件不能覆盖参考音频";

// The dub's output against every file the job reads: the video (empty in
// audio-only mode, where it is never looked at) and the reference recording
// (empty unless the voice is cloned). Compared by what the paths name, "."
// and ".." and links resolved, and by file identity; the refusal's text, or
// nothing when the output is none of them.
std::optional<std::string_view> output_overwrites_input(const std::string& output, const std::string& video,
                                                        const std::string& reference);

// "0000.wav", "0001.wav", ... "10000.wav".
std::string clip_name(std::size_t index);

// The voice as the script takes it: "clone", "male", else "female".
std::string_view dub_voice(std::string_view voice);

// What job.json holds besides the lines.
struct DubJobFile {
  std::string voice;  // as dub_voice gives it
  std::string ffmpeg;
  std::string language;                  // trimmed; left out when empty
  std::optional<std::string> ref_audio;  // clone only
  std::optional<std::string> ref_text;   // clone only: at most 1000 characters
  bool timed = true;
  // Where the script takes clips spoken before and keeps the new ones.
  std::optional<DubCacheRef> cache;
};
// Compact JSON, keys in ascending order, shortest numbers, UTF-8 unescaped.
// Fails (with the JSON writer's text) for text that is not UTF-8.
std::expected<std::string, std::string> render_dub_job(const DubJobFile& job, const std::vector<DubLine>& lines,
                                                       const std::filesystem::path& dub_dir);
// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// The dubbing script's line handler: KV_STATUS sends its message, KV_PROGRESS
// i n sends "正在生成配音 i/n" at 8 + 70 × i ÷ n percent, and a library's
// download line says the model is being fetched.
void parse_dub_script_line(const AppHandle& app, std::string_view line, std::size_t line_count);

}  // namespace korvinta::omnivoice

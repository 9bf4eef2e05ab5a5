// Subtitle files: reading a user file under a size cap, turning its bytes into
// text, the one SRT reader of the back end, and saving SRT text the page has
// rendered.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::exporter {

// Size caps of the files and texts this module reads or writes.
inline constexpr std::uintmax_t kSubtitleFileCap = 5'242'880;  // label "字幕"
inline constexpr std::uintmax_t kSvgFileCap = 2'097'152;       // label "SVG"
inline constexpr std::size_t kSavedSubtitleCap = 8'388'608;
inline constexpr std::string_view kSubtitleLabel = "字幕";
inline constexpr std::string_view kSvgLabel = "SVG";

// One subtitle entry. `time` is the timing line as read (trimmed); `text` the
// entry's non-empty lines, each trimmed, joined with "\n"; start < end.
struct SubtitleCue {
  std::string time;
  std::string text;
  double start = 0;
  double end = 0;
};

struct SubtitlePreview {
  std::uint32_t cueCount = 0;
  std::vector<SubtitleCue> cues;
};

nlohmann::ordered_json to_json(const SubtitleCue& cue);
nlohmann::ordered_json to_json(const SubtitlePreview& preview);

// The whole content of a regular file of 1..max_bytes bytes. Never reads more
// than max_bytes + 1 bytes, so a huge or growing file costs no memory. Errors
// name the kind of file through `label`: "找不到{}文件", "无法读取{}：{}",
// "{}文件是空的", "{}文件过大".
std::expected<std::string, std::string> read_limited_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                                          std::string_view label);

// Subtitle bytes as UTF-8 text: by byte-order mark (UTF-8, UTF-16 LE/BE), else
// UTF-8 when the bytes are valid, else GBK (the gb18030 decoder). Ill-formed
// sequences become U+FFFD. Never fails.
std::string decode_subtitle_bytes(std::string_view bytes);

// UTF-16 (without its mark) as UTF-8; a last odd byte is dropped, unpaired
// surrogates become U+FFFD.
std::string decode_utf16_text(std::string_view bytes, bool big_endian);

// The SRT reader: every well-formed entry in file order; bad entries are
// skipped, never an error.
SubtitlePreview parse_srt(std::string_view text);

// "hh:mm:ss,fff" (also "mm:ss", "." for ",", any field width) in seconds.
std::optional<double> parse_srt_timestamp(std::string_view text);

// Bodies of the commands preview_subtitle and save_subtitle.
std::expected<SubtitlePreview, std::string> preview_subtitle(std::string_view path);
std::expected<void, std::string> save_subtitle(std::string_view path, std::string_view text);

}  // namespace korvinta::exporter

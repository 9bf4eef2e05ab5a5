// Subtitle files: reading a user file under a size cap, turning its bytes into
// text, the one SRT reader of the back end, and saving SRT text the page has
// rendered.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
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

// One entry as the reader meets it: views into the text read, valid during
// the visit only. `lines` are the entry's text lines, each trimmed, none empty.
struct SrtCueView {
  std::string_view time;
  std::span<const std::string_view> lines;
  double start = 0;
  double end = 0;
};

// The whole content of a regular file of 1..max_bytes bytes. Never reads more
// than max_bytes + 1 bytes, so a huge or growing file costs no memory. Errors
// name the kind of file through `label`: "找不到{}文件", "无法读取{}：{}",
// "{}文件是空的", "{}文件过大".
std::expected<std::string, std::string> read_limited_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                                          std::string_view label);

// Subtitle bytes as UTF-8 text: by byte-order mark (UTF-8, UTF-16 LE/BE), else
// UTF-8 when the bytes are valid, else GBK (the gb18030 decoder). Ill-formed
// sequences become U+FFFD. Never fails. Given the bytes to keep, valid UTF-8
// without a mark is answered as it is, without a copy.
std::string decode_subtitle_bytes(std::string_view bytes);
std::string decode_subtitle_bytes(std::string&& bytes);

// UTF-16 (without its mark) as UTF-8; a last odd byte is dropped, unpaired
// surrogates become U+FFFD.
std::string decode_utf16_text(std::string_view bytes, bool big_endian);

// The SRT reader, in one pass over the text: calls `visit` for every
// well-formed entry in file order; bad entries are skipped, never an error.
void for_each_srt_cue(std::string_view text, const std::function<void(const SrtCueView&)>& visit);
// The same entries as records.
SubtitlePreview parse_srt(std::string_view text);
// Whether the text holds at least one well-formed entry.
bool has_srt_cue(std::string_view text);

// The SubtitlePreview of the text as the page receives it, written straight
// into one string: {"cueCount":…,"cues":[{"time":…,"text":…,"start":…,"end":…},…]}
// with the text lines of an entry joined by "\n", numbers and escapes as the
// JSON library writes them.
std::string subtitle_preview_json(std::string_view text);

// "hh:mm:ss,fff" (also "mm:ss", "." for ",", any field width) in seconds.
std::optional<double> parse_srt_timestamp(std::string_view text);

// Bodies of the commands preview_subtitle (its answer as JSON text) and
// save_subtitle. A file over the cap is refused from its size, unread.
std::expected<std::string, std::string> preview_subtitle(std::string_view path);
std::expected<void, std::string> save_subtitle(std::string_view path, std::string_view text);

}  // namespace korvinta::exporter

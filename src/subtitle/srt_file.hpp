// SRT files: turning their bytes into text, the one SRT reader of the back
// end and the preview the page shows, and the times and names SRT files use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle/encoding.hpp"

namespace korvinta::subtitle {

class SubtitleFileMemory;

// Size caps of the files and texts this module reads or writes.
inline constexpr std::uintmax_t kSubtitleFileCap = 5'242'880;  // label "字幕"
inline constexpr std::size_t kSavedSubtitleCap = 8'388'608;
inline constexpr std::string_view kSubtitleLabel = "字幕";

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

// Subtitle bytes as UTF-8 text, by the rules of decode_subtitle. Given the
// bytes to keep, valid UTF-8 without a mark is answered as it is, without a
// copy.
std::string decode_subtitle_bytes(std::string_view bytes);
std::string decode_subtitle_bytes(std::string&& bytes);

// A block of the file that the reading left out, or left lines out of: the
// entry's number as the file writes it (when it has one of at most nine
// digits) and the line the block begins on, counted from 1.
struct SkippedEntry {
  std::optional<std::string> number;
  std::size_t line = 0;
};

// What reading a subtitle file leaves out of its bytes: byte sequences it
// decoded as U+FFFD; blocks that give no entry (times that do not read or do
// not run forward, text after a blank line inside an entry); lines before a
// timing line other than the entry's number. Blanks and line ends do not
// count.
struct SubtitleReadingLosses {
  std::size_t replaced = 0;
  std::size_t skipped_entries = 0;
  // The first kListedSkips of the blocks that gave no entry.
  std::vector<SkippedEntry> skipped;
  std::size_t dropped_lines = 0;
  bool any() const { return replaced > 0 || skipped_entries > 0 || dropped_lines > 0; }
};
inline constexpr std::size_t kListedSkips = 5;
SubtitleReadingLosses subtitle_reading_losses(std::string_view bytes);

// One line of a text: its content [begin, end) and its line end [end, next)
// ("\r\n", "\n", "\r", or nothing for a last line without one).
struct TextLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// Where an entry the reader finds stands among the lines of the text,
// counted from 0.
struct SrtEntryLines {
  // The lines [first, end) of its block: from the line after an empty line
  // (or the text's start) to the next empty line (or the text's end).
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t timing = 0;
  // The entry's number: the line of digits (at most nine) right before the
  // timing line, when there is one.
  std::optional<std::size_t> number;
  // The text lines shown: those after the timing line with something on them.
  std::vector<std::size_t> text;
};

// The lines of a text and where each entry stands among them: the same
// entries, in the same order, as for_each_srt_cue finds.
struct SrtLayout {
  std::vector<TextLine> lines;
  std::vector<SrtEntryLines> entries;
};
SrtLayout srt_layout(std::string_view text);

// The SRT reader, in one pass over the text: calls `visit` for every
// well-formed entry in file order; bad entries are skipped, never an error.
void for_each_srt_cue(std::string_view text, const std::function<void(const SrtCueView&)>& visit);
// The same entries as records.
SubtitlePreview parse_srt(std::string_view text);

// The SubtitlePreview of the text as the page receives it, written straight
// into one string: {"cueCount":…,"cues":[{"time":…,"text":…,"start":…,"end":…},…]}
// with the text lines of an entry joined by "\n", numbers and escapes as the
// JSON library writes them. When the reading lost something (`replaced`
// byte sequences of the decoding, or text the reader skips) a member says
// what: "losses":{"replaced":…,"skippedEntries":…,"skipped":[{"number":
// "7" or null,"line":…},…],"droppedLines":…}. Then, when given, what the
// reading was: "encoding":"windows-1252" (as DecodedSubtitle::encoding) with
// "encodingLabel":"西欧（Windows-1252）", the encodings close to it as
// "closeEncodings":[{"encoding":"ISO-8859-15","label":"西欧（ISO-8859-15）"}]
// (only where there are any), and
// "reading":… (the id the saves of the page's edits name it by).
struct PreviewFacts {
  std::string_view encoding;
  // Encodings that read the file about as plausibly (DecodedSubtitle::close_encodings).
  std::span<const std::string> close_encodings = {};
  std::optional<std::uint64_t> reading;
};
std::string subtitle_preview_json(std::string_view text, std::size_t replaced = 0, const PreviewFacts& facts = {});

// "hh:mm:ss,fff" (also "mm:ss", "." for ",", any field width) in seconds;
// nothing for a time that is no finite number of milliseconds.
std::optional<double> parse_srt_timestamp(std::string_view text);

// Whether the path's last name ends in ".srt", in any case (a name that is
// only ".srt" does not).
bool has_srt_extension(const std::filesystem::path& path);

// How a bilingual subtitle file is named, "<stem>.bilingual.srt": each of its
// cues holds the Chinese line over the original one.
inline constexpr std::string_view kBilingualSubtitleSuffix = ".bilingual.srt";
// Whether the path's last name ends in that suffix, in any ASCII case, after
// a stem of at least one character.
bool is_bilingual_subtitle_path(const std::filesystem::path& path);

// A time as SRT writes it, "HH:MM:SS,mmm" (more digits of hours when it has
// them), rounded to the millisecond; a negative time is written as 0.
std::string format_srt_timestamp(double seconds);

// The body of the command preview_subtitle (its answer as JSON text). A file
// over the cap is refused from its size, unread. With a memory, what was read
// is remembered for the saves over the file (subtitle/saving.hpp). With an
// encoding (one of subtitle_encoding_choices), the file is read in it, and
// its later readings keep it while the file holds what the page last read
// or wrote; otherwise its encoding is told by decode_subtitle.
std::expected<std::string, std::string> preview_subtitle(std::string_view path, SubtitleFileMemory* memory = nullptr,
                                                         std::optional<std::string_view> encoding = std::nullopt);

}  // namespace korvinta::subtitle

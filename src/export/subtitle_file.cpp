/*
 * Reads a subtitle file under a byte cap, turns its bytes into UTF-8 text, parses SRT entries from
 * that text and writes edited SRT text back. preview_subtitle chains read_limited_file,
 * decode_subtitle_bytes and parse_srt. parse_srt normalizes line breaks, splits on blank lines and
 * hands each block to parse_block, which finds the timing line and reads both times with
 * parse_srt_timestamp. save_subtitle checks the extension, the size and the folder, then hands the
 * text to common::write_file_atomic, aimed at the link's target when the path is a symbolic link.
 * The helpers walk UTF-8 by code point through ICU macros, so trimming, word and character counts
 * never split a multi-byte character.
 */
#include "export/subtitle_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/numbers.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "process/unique_fd.hpp"

namespace korvinta::exporter {
namespace {

namespace fs = std::filesystem;
using common::trim_unicode;

// Appended wherever a code point cannot be encoded or a sequence cannot be decoded; kept as a
// string_view so it is added as raw bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Encodes into a stack buffer of U8_MAX_LENGTH bytes first, so `out` only grows by a complete
// sequence; values U8_APPEND cannot encode set `error` and are written as kReplacement instead.
void append_code_point(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, U8_MAX_LENGTH, c, error);
  if (error) {
    out += kReplacement;
  } else {
    out.append(buf, static_cast<size_t>(len));
  }
}

// GBK through ICU's gb18030 converter; ill-formed sequences become U+FFFD.
std::string decode_gbk(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open("GB18030", &status), &ucnv_close);
  // A converter that cannot be opened is not an error: the raw bytes are sanitized as UTF-8
  // instead.
  if (U_FAILURE(status) || !conv) return common::sanitize_utf8(bytes);
  const UChar kSub[] = {0xFFFD};
  ucnv_setSubstString(conv.get(), kSub, 1, &status);
  // ucnv_setSubstString may have left a status behind; it is cleared so the check after the decode
  // judges only the decode.
  status = U_ZERO_ERROR;
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
  if (U_FAILURE(status)) return common::sanitize_utf8(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Decodes the code point at byte offset `i` and moves `i` past it. U8_NEXT returns a negative
// value for an ill-formed sequence but still advances, so loops built on this always make
// progress.
UChar32 next_char(std::string_view text, size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

// Negative values from next_char (ill-formed bytes) count as non-white, so they stay inside a
// word.
bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// The first run of non-white characters of `text`.
std::string_view first_word(std::string_view text) {
  // Trimming first keeps a leading blank from ending the word at once. Example: "  00:00:02,000 X"
  // gives "00:00:02,000".
  text = trim_unicode(text);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    // `start` is the byte offset of the white character, so the prefix stops just before it.
    if (is_white(next_char(text, i))) return text.substr(0, start);
  }
  return text;
}

// The first `count` characters of `text` (fewer when it is shorter).
std::string_view first_chars(std::string_view text, size_t count) {
  size_t i = 0;
  // Advances by code points but returns a byte prefix; for "50ms" and count 3 the result is "50m".
  for (size_t n = 0; n < count && i < text.size(); ++n) next_char(text, i);
  return text.substr(0, i);
}

// A decimal number in floating-point notation ("5", "+5", "5.", ".5", "1e3").
std::optional<double> read_float(std::string_view text) {
  // Drops a single leading plus: "+5" becomes "5", while "+-5" and "++5" are passed on unchanged.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return common::parse_double(text);
}

// Always returns at least one part: empty text gives one empty view and a trailing separator gives
// a trailing empty part, e.g. "1:2:" on ":" gives "1", "2", "". The views point into `text`. `sep`
// must not be empty, since `from` would then never move past `at`.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    const size_t at = text.find(sep, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + sep.size();
  }
}

// Turns CRLF and a lone CR into LF, so splitting on "\n\n" finds blank lines in every convention;
// a CRLF pair is consumed together and yields one newline, not two.
std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Lines are trimmed and empty ones dropped, so blank lines inside a block cannot split its text.
// The first line holding "-->" is the timing line; any lines before it, such as an index, are
// ignored, and all lines after it are the text.
std::optional<SubtitleCue> parse_block(std::string_view block) {
  std::vector<std::string_view> lines;
  for (const auto raw : split(block, "\n")) {
    const auto line = trim_unicode(raw);
    if (!line.empty()) lines.push_back(line);
  }
  size_t timing = 0;
  while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos) ++timing;
  if (timing == lines.size()) return std::nullopt;
  const auto line = lines[timing];
  const size_t arrow = line.find("-->");
  // Everything before the arrow is the start time; parse_srt_timestamp trims it itself.
  const auto start = parse_srt_timestamp(line.substr(0, arrow));
  // Only the first word after the arrow is the end time, so anything that follows it on the timing
  // line is ignored.
  const auto end_word = first_word(line.substr(arrow + 3));
  if (!start || end_word.empty()) return std::nullopt;
  const auto end = parse_srt_timestamp(end_word);
  // An entry with zero or negative length is dropped: "00:00:05,000 --> 00:00:05,000" gives start
  // == end and is skipped.
  if (!end || !(*start < *end)) return std::nullopt;
  SubtitleCue cue{.time = std::string(line), .text = {}, .start = *start, .end = *end};
  for (size_t i = timing + 1; i < lines.size(); ++i) {
    // Lines are joined with "\n", with no separator before the first.
    if (i > timing + 1) cue.text += '\n';
    cue.text += lines[i];
  }
  return cue;
}

// Compares the text after the last dot without ASCII case, so "a.SRT" passes. A name with no dot,
// or whose only dot is its first character (".srt"), fails.
bool has_srt_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return common::ascii_iequals(std::string_view(name).substr(dot + 1), "srt");
}

}  // namespace

nlohmann::ordered_json to_json(const SubtitleCue& cue) {
  nlohmann::ordered_json out;
  out["time"] = cue.time;
  out["text"] = cue.text;
  out["start"] = cue.start;
  out["end"] = cue.end;
  return out;
}

nlohmann::ordered_json to_json(const SubtitlePreview& preview) {
  nlohmann::ordered_json out;
  // ordered_json keeps insertion order, so "cueCount" is written before "cues".
  out["cueCount"] = preview.cueCount;
  out["cues"] = nlohmann::ordered_json::array();
  for (const auto& cue : preview.cues) out["cues"].push_back(to_json(cue));
  return out;
}

std::expected<std::string, std::string> read_limited_file(const fs::path& path, std::uintmax_t max_bytes,
                                                          std::string_view label) {
  const auto not_found = [&] { return std::unexpected(fmt::format("找不到{}文件", label)); };
  struct stat st {};
  // Checking with stat before opening gives a missing path, a folder or a device the not-found
  // message rather than an open error.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  // O_NONBLOCK: a FIFO swapped in after the check must not hang the read.
  process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(fmt::format("无法读取{}：{}", label, common::system_error_text(errno)));
  // Checked again on the open descriptor, since the path may have been replaced between stat and
  // open.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  std::string bytes;
  // Reading one byte past the cap tells an oversized file from one exactly at the cap without
  // trusting st_size: with max_bytes 5, a sixth byte read means too large.
  const std::uintmax_t limit = max_bytes + 1;
  // The smaller of the limit and st_size, so a huge reported size never causes a huge allocation.
  bytes.reserve(static_cast<size_t>(std::min<std::uintmax_t>(limit, static_cast<std::uintmax_t>(st.st_size))));
  char buf[65536];
  while (bytes.size() < limit) {
    // Never asks for more than the room left under `limit`, so the loop stops at max_bytes + 1
    // bytes.
    const size_t want = static_cast<size_t>(std::min<std::uintmax_t>(sizeof buf, limit - bytes.size()));
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("无法读取{}：{}", label, common::system_error_text(errno)));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  // Emptiness is checked before size, so a zero-byte file gets its own message.
  if (bytes.empty()) return std::unexpected(fmt::format("{}文件是空的", label));
  if (bytes.size() > max_bytes) return std::unexpected(fmt::format("{}文件过大", label));
  return bytes;
}

std::string decode_utf16_text(std::string_view bytes, bool big_endian) {
  std::string out;
  // Each 2-byte unit becomes at most 3 UTF-8 bytes and a 4-byte surrogate pair becomes 4, so 1.5
  // times the input is enough.
  out.reserve(bytes.size() + bytes.size() / 2);
  // Integer division drops a trailing odd byte.
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) -> uint16_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Little-endian bytes 0x41 0x00 give unit 0x0041; big-endian reads the first byte as the high
    // one.
    return big_endian ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
  };
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = unit(i);
    // Combined only when a lead unit is followed by a trail unit: D83D DE00 becomes U+1F600 and
    // consumes both units.
    if (U16_IS_LEAD(u) && i + 1 < units && U16_IS_TRAIL(unit(i + 1))) {
      append_code_point(out, U16_GET_SUPPLEMENTARY(u, unit(i + 1)));
      ++i;
    } else if (U16_IS_SURROGATE(u)) {
      out += kReplacement;
    } else {
      append_code_point(out, u);
    }
  }
  return out;
}

std::string decode_subtitle_bytes(std::string_view bytes) {
  // Byte-order marks are checked before the validity test; the UTF-8 mark is stripped here, and
  // the rest still passes through sanitize_utf8.
  if (bytes.starts_with("\xEF\xBB\xBF")) return common::sanitize_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16_text(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16_text(bytes.substr(2), true);
  if (common::is_valid_utf8(bytes)) return std::string(bytes);
  // Only bytes that are not valid UTF-8 reach the GBK decoder, so pure ASCII never does.
  return decode_gbk(bytes);
}

// Splits at the last comma or dot: the clock fields before it, up to three characters after it as
// thousandths. Example: "01:02:03,5" gives 3600 + 120 + 3 + 0.5 = 3723.5.
std::optional<double> parse_srt_timestamp(std::string_view text) {
  text = trim_unicode(text);
  std::string_view clock = text;
  double fraction = 0;
  const size_t mark = text.find_last_of(",.");
  if (mark != std::string_view::npos) {
    clock = text.substr(0, mark);
    // Digits past the third are dropped: ",1234" reads as 0.123.
    const auto digits = first_chars(text.substr(mark + 1), 3);
    if (!digits.empty()) {
      std::string padded(digits);
      // Pad by characters, not bytes: "5" → "500".
      size_t chars = 0;
      for (size_t i = 0; i < padded.size();) {
        next_char(padded, i);
        ++chars;
      }
      padded.append(3 - chars, '0');
      // A fraction that does not read as a number counts as 0 rather than failing the timestamp.
      fraction = read_float(padded).value_or(0) / 1000;
    }
  }
  const auto fields = split(clock, ":");
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  double values[3] = {0, 0, 0};
  // Two fields are right-aligned into minutes and seconds: "02:03" has offset 1 and gives 123.
  const size_t offset = 3 - fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    // Each field is read as a float of any width, so "90:00" gives 5400 and "1.5:00" gives 90.
    const auto v = read_float(fields[i]);
    if (!v) return std::nullopt;
    values[offset + i] = *v;
  }
  return values[0] * 3600 + values[1] * 60 + values[2] + fraction;
}

SubtitlePreview parse_srt(std::string_view text) {
  const std::string normalized = normalize_line_breaks(text);
  SubtitlePreview preview;
  // More than two newlines in a row give blocks that are empty or start with a newline;
  // parse_block trims or rejects them.
  for (const auto block : split(normalized, "\n\n")) {
    if (auto cue = parse_block(block)) preview.cues.push_back(std::move(*cue));
  }
  // The count is taken from the cues kept, after bad blocks were skipped.
  preview.cueCount = static_cast<std::uint32_t>(preview.cues.size());
  return preview;
}

std::expected<SubtitlePreview, std::string> preview_subtitle(std::string_view path) {
  // Read errors pass through unchanged; decoding and parsing never fail after a successful read.
  auto bytes = read_limited_file(fs::path(std::string(trim_unicode(path))), kSubtitleFileCap, kSubtitleLabel);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_srt(decode_subtitle_bytes(*bytes));
}

std::expected<void, std::string> save_subtitle(std::string_view path_text, std::string_view text) {
  const fs::path path(std::string(trim_unicode(path_text)));
  if (!has_srt_extension(path)) return std::unexpected("只能保存 .srt 字幕");
  // The cap applies to the bytes of the text as given.
  if (text.size() > kSavedSubtitleCap) return std::unexpected("字幕内容过大");
  std::error_code ec;
  // An empty parent means the current folder and is not checked; an error while checking shows up
  // as "not a folder".
  if (!path.parent_path().empty() && !fs::is_directory(path.parent_path(), ec)) {
    return std::unexpected("字幕所在文件夹不存在");
  }
  // Written beside the target and renamed over it, so a failed save never
  // leaves the user's subtitles half-written. A link is followed, so the file
  // it names is replaced rather than the link; an existing file keeps its mode.
  fs::path target = path;
  // weakly_canonical resolves the whole chain of links, so the final file is replaced and the link
  // itself stays.
  if (fs::is_symlink(path, ec)) target = fs::weakly_canonical(path, ec);
  // On any error from the link test or resolving, the path is used as given.
  if (ec) target = path;
  unsigned mode = 0644;
  struct stat st {};
  // An existing regular file keeps all its permission bits; a new file gets 0644.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  if (auto written = common::write_file_atomic(target, text, {.mode = mode}); !written) {
    return std::unexpected(fmt::format("无法保存字幕：{}", written.error()));
  }
  return {};
}

}  // namespace korvinta::exporter

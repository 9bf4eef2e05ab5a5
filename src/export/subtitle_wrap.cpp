#include "export/subtitle_wrap.hpp"

#include <unicode/brkiter.h>
#include <unicode/localpointer.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>
#include <vector>

#include "common/text.hpp"

namespace korvinta::exporter {
namespace {

bool is_wide(char32_t c) {
  const auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the markup that starts at `i` of the line, 0 when a visible
// character starts there.
std::size_t markup_length(std::string_view line, std::size_t i) {
  const char c = line[i];
  if (c == '<') {
    const std::size_t name = i + 1 < line.size() && line[i + 1] == '/' ? i + 2 : i + 1;
    if (name >= line.size() || !is_ascii_letter(line[name])) return 0;
    const auto close = line.find('>', name);
    return close == std::string_view::npos ? 0 : close + 1 - i;
  }
  if (c == '{') {
    const auto close = line.find('}', i + 1);
    return close == std::string_view::npos ? 0 : close + 1 - i;
  }
  return 0;
}

// One visible character of a line: where it lies in the plain text handed to
// the line breaker and where it ends in the line.
struct VisibleChar {
  std::size_t plain = 0;
  std::size_t source_end = 0;
  char32_t code_point = 0;
};

class WrapPointWriter {
 public:
  explicit WrapPointWriter(std::string_view mark) : mark_(mark) {}

  void add_line(std::string_view line, std::string& out) {
    // The renderer opens a brace block at any "{" with a "}" anywhere after it
    // in the cue (ffmpeg joins a cue's lines into one), so a mark's "}" after
    // a "{" that has none of its own would hide the text between them. From
    // such a "{" on, to the end of the cue, the text is left as it is.
    const std::size_t open = unmatched_brace(line);
    const bool opened_earlier = brace_open_;
    if (open != std::string_view::npos) brace_open_ = true;
    if (opened_earlier || common::is_ascii(line) || !ready()) {
      out += line;
      return;
    }
    read_visible(line);
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUTextPointer text(utext_openUTF8(nullptr, plain_.data(), static_cast<int64_t>(plain_.size()), &status));
    if (U_SUCCESS(status)) breaker_->setText(text.getAlias(), status);
    if (U_FAILURE(status)) {
      out += line;
      return;
    }
    // The index of the visible character that starts at each plain offset.
    std::size_t next = 0;
    std::size_t copied = 0;
    for (auto b = breaker_->first(); b != icu::BreakIterator::DONE; b = breaker_->next()) {
      const auto at = static_cast<std::size_t>(b);
      while (next < chars_.size() && chars_[next].plain < at) ++next;
      if (next == 0 || next >= chars_.size() || chars_[next].plain != at) continue;
      const VisibleChar& before = chars_[next - 1];
      const VisibleChar& after = chars_[next];
      if (before.source_end > open) break;
      if (!is_wide(before.code_point) && !is_wide(after.code_point)) continue;
      if (is_renderer_break(before.code_point) || is_renderer_break(after.code_point)) continue;
      out.append(line.substr(copied, before.source_end - copied));
      out += mark_;
      copied = before.source_end;
    }
    out.append(line.substr(copied));
  }

  // A new cue: its braces are its own.
  void end_cue() { brace_open_ = false; }

 private:
  // The first "{" of the line with no "}" after it, or npos.
  static std::size_t unmatched_brace(std::string_view line) {
    const auto close = line.rfind('}');
    return line.find('{', close == std::string_view::npos ? 0 : close + 1);
  }

  // Where the renderer breaks or splits lines itself.
  static bool is_renderer_break(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }

  bool ready() {
    if (!tried_) {
      tried_ = true;
      UErrorCode status = U_ZERO_ERROR;
      breaker_.reset(icu::BreakIterator::createLineInstance(icu::Locale("zh"), status));
      if (U_FAILURE(status)) breaker_.reset();
    }
    return breaker_ != nullptr;
  }

  void add_visible(std::string_view as, std::size_t source_end, char32_t code_point) {
    chars_.push_back({plain_.size(), source_end, code_point});
    plain_ += as;
  }

  void read_visible(std::string_view line) {
    plain_.clear();
    chars_.clear();
    std::size_t i = 0;
    while (i < line.size()) {
      if (const auto skip = markup_length(line, i)) {
        i += skip;
        continue;
      }
      // The renderer's escapes: a hard line break and a space that never breaks.
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[i + 1];
        if (e == 'N' || e == 'n') {
          add_visible("\n", i + 2, '\n');
          i += 2;
          continue;
        }
        if (e == 'h') {
          add_visible("\u00A0", i + 2, 0xA0);
          i += 2;
          continue;
        }
      }
      const std::size_t start = i;
      const char32_t c = common::next_code_point(line, i);
      add_visible(line.substr(start, i - start), i, c);
    }
  }

  std::string_view mark_;
  bool brace_open_ = false;
  bool tried_ = false;
  std::unique_ptr<icu::BreakIterator> breaker_;
  std::string plain_;
  std::vector<VisibleChar> chars_;
};

}  // namespace

std::string with_wrap_points(std::string_view text, std::string_view mark) {
  WrapPointWriter writer(mark);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t content_end = end;
    if (content_end > start && text[content_end - 1] == '\r') --content_end;
    if (content_end == start) writer.end_cue();
    writer.add_line(text.substr(start, content_end - start), out);
    out.append(text.substr(content_end, end - content_end));
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace korvinta::exporter

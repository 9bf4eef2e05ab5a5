#include "subtitle/rewrite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "common/lines.hpp"
#include "common/text.hpp"

namespace korvinta::subtitle {
namespace {

using common::trim_unicode;

// A cue's text as the lines a file holds: line breaks of any kind, each
// line trimmed, empty ones left out (an empty line would end the entry).
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view line : common::lines(text, common::CarriageReturn::kLineEnd)) {
    if (const auto trimmed = trim_unicode(line); !trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// A timing line on one line.
std::string one_line(std::string_view time) {
  std::string out(trim_unicode(time));
  std::ranges::replace(out, '\r', ' ');
  std::ranges::replace(out, '\n', ' ');
  return out;
}

// How a file numbers its entries: 1, 2, 3… from its first entry's number,
// or otherwise (gaps, repeats, entries without one).
struct Numbering {
  bool sequential = false;
  std::uint64_t first = 0;
};

std::uint64_t number_value(std::string_view digits) {
  std::uint64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// Builds the pieces line by line, a kept line at a time or a new one.
class PieceWriter {
 public:
  PieceWriter(std::string_view text, const SrtLayout& layout, std::string_view line_end)
      : text_(text), layout_(layout), line_end_(line_end) {}

  std::string_view content(std::size_t line) const {
    const TextLine& l = layout_.lines[line];
    return text_.substr(l.begin, l.end - l.begin);
  }
  std::string_view end_of(std::size_t line) const {
    const TextLine& l = layout_.lines[line];
    return text_.substr(l.end, l.next - l.end);
  }

  void keep(std::size_t first, std::size_t end) {
    for (std::size_t line = first; line < end; ++line) keep(line);
  }
  void keep(std::size_t line) {
    close_open_line();
    auto* kept = pieces_.empty() ? nullptr : std::get_if<KeptLines>(&pieces_.back());
    if (kept && kept->end == line) {
      kept->end = line + 1;
    } else {
      pieces_.emplace_back(KeptLines{.first = line, .end = line + 1});
    }
    open_line_ = end_of(line).empty();
  }
  // A line written anew, ended by `end` (nothing: the text's last line).
  void write(std::string_view content, std::string_view end) {
    close_open_line();
    if (pieces_.empty() || !std::holds_alternative<NewText>(pieces_.back())) pieces_.emplace_back(NewText{});
    std::get<NewText>(pieces_.back()).text.append(content).append(end);
    open_line_ = end.empty();
  }
  // A line in place of `line`: its padding and line end, new content.
  void replace(std::size_t line, std::string_view replacement) {
    const std::string_view raw = content(line);
    const std::string_view trimmed = trim_unicode(raw);
    const auto lead = static_cast<std::size_t>(trimmed.data() - raw.data());
    write(fmt::format("{}{}{}", raw.substr(0, lead), replacement, raw.substr(lead + trimmed.size())), end_of(line));
  }
  std::string_view line_end() const { return line_end_; }
  std::vector<RewritePiece> take() { return std::move(pieces_); }

 private:
  // A last line without a line end gets one before anything follows it.
  void close_open_line() {
    if (!open_line_) return;
    open_line_ = false;
    write({}, line_end_);
  }

  std::string_view text_;
  const SrtLayout& layout_;
  std::string_view line_end_;
  std::vector<RewritePiece> pieces_;
  bool open_line_ = false;
};

class Rewriter {
 public:
  Rewriter(std::string_view text, const SrtLayout& layout, std::string_view line_end)
      : layout_(layout), out_(text, layout, line_end), numbering_(numbering()) {}

  std::vector<RewritePiece> rewrite(std::span<const EditedCue> cues) {
    const auto& entries = layout_.entries;
    const std::size_t lines = layout_.lines.size();
    out_.keep(0, entries.empty() ? lines : entries.front().first);  // the head
    std::optional<std::size_t> previous;                            // the entry the last cue with an origin stems from
    std::optional<std::uint64_t> last_number;
    for (std::size_t j = 0; j < cues.size(); ++j) {
      const EditedCue& cue = cues[j];
      std::optional<std::size_t> origin;
      if (cue.origin && *cue.origin < entries.size() && (!previous || *cue.origin > *previous)) origin = *cue.origin;
      separate(origin, previous, j == 0);
      const std::optional<std::uint64_t> number = number_for(j, origin, last_number);
      if (origin) {
        entry(cue, entries[*origin], number);
        previous = origin;
      } else {
        new_entry(cue, number);
      }
      last_number = number;
    }
    out_.keep(entries.empty() ? lines : entries.back().end, lines);  // the tail
    return out_.take();
  }

 private:
  Numbering numbering() const {
    const auto& entries = layout_.entries;
    Numbering out;
    if (entries.empty() || !entries.front().number) return out;
    out.first = number_value(trim_unicode(out_.content(*entries.front().number)));
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const auto& number = entries[k].number;
      if (!number || number_value(trim_unicode(out_.content(*number))) != out.first + k) return out;
    }
    out.sequential = true;
    return out;
  }

  // The number of the j-th cue: its place in a file numbered in order; else
  // the number its entry has, or for a new cue the one after the cue before.
  std::optional<std::uint64_t> number_for(std::size_t j, std::optional<std::size_t> origin,
                                          std::optional<std::uint64_t> last) const {
    if (numbering_.sequential) return numbering_.first + j;
    if (origin) {
      const auto& number = layout_.entries[*origin].number;
      return number ? std::optional(number_value(trim_unicode(out_.content(*number)))) : std::nullopt;
    }
    if (last) return *last + 1;
    return std::nullopt;
  }

  // What stands between the cue stemming from `previous` (none: the file's
  // head) and the next one: the lines between their entries in the file
  // where it follows right after; where entries between were deleted, the
  // lines before one of them that hold text the reading skipped, or else
  // those before the entry (nothing after the head); a plain empty line
  // before a new cue, or after one.
  void separate(std::optional<std::size_t> origin, std::optional<std::size_t> previous, bool first) {
    const auto& entries = layout_.entries;
    if (!origin || (!previous && !first)) {
      if (!first) out_.write({}, out_.line_end());
      return;
    }
    const std::size_t from = previous ? *previous + 1 : 1;
    for (std::size_t k = from; k <= *origin; ++k) {
      std::size_t begin = entries[k - 1].end;
      const bool chosen = holds_text(begin, entries[k].first) || (k == *origin && previous);
      if (!chosen) continue;
      // After the head, the empty lines that ended a deleted entry go with it.
      while (!previous && out_.content(begin).empty()) ++begin;
      out_.keep(begin, entries[k].first);
      return;
    }
  }

  bool holds_text(std::size_t first, std::size_t end) const {
    for (std::size_t line = first; line < end; ++line) {
      if (!common::is_blank(out_.content(line))) return true;
    }
    return false;
  }

  // An entry of the file with what the cue changed in it.
  void entry(const EditedCue& cue, const SrtEntryLines& entry, std::optional<std::uint64_t> number) {
    const std::vector<std::string> text = text_lines(cue.text);
    std::vector<std::string_view> shown;
    shown.reserve(entry.text.size());
    for (const std::size_t line : entry.text) shown.push_back(trim_unicode(out_.content(line)));
    const bool same_text = std::ranges::equal(shown, text);
    const std::string time = one_line(cue.time);
    for (std::size_t line = entry.first; line <= entry.timing; ++line) {
      if (line == entry.number && number && trim_unicode(out_.content(line)) != number_text(*number, line)) {
        out_.replace(line, number_text(*number, line));
      } else if (line == entry.timing && trim_unicode(out_.content(line)) != time) {
        out_.replace(line, time);
      } else {
        out_.keep(line);
      }
    }
    if (same_text) {
      out_.keep(entry.timing + 1, entry.end);
    } else {
      text_change(entry, shown, text);
    }
  }

  // The text lines of an entry where the cue's text differs: the lines
  // alike at its start and end stay, those between are written anew, in
  // the place and with the padding of the lines they replace one for one.
  void text_change(const SrtEntryLines& entry, std::span<const std::string_view> shown,
                   std::span<const std::string> text) {
    const std::size_t common = std::min(shown.size(), text.size());
    std::size_t prefix = 0;
    while (prefix < common && shown[prefix] == text[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < common - prefix && shown[shown.size() - 1 - suffix] == text[text.size() - 1 - suffix]) ++suffix;
    const std::size_t old_count = shown.size() - prefix - suffix;
    const std::size_t new_count = text.size() - prefix - suffix;
    const auto& at = entry.text;
    // Lines [from, to) of the entry are the ones replaced; blank lines
    // before its first text line and after its last stay where they are.
    const std::size_t from = prefix > 0 ? at[prefix - 1] + 1 : at.empty() ? entry.timing + 1 : at.front();
    const std::size_t to = suffix > 0 ? at[at.size() - suffix] : at.empty() ? entry.timing + 1 : at.back() + 1;
    out_.keep(entry.timing + 1, from);
    if (old_count == new_count) {
      std::size_t k = prefix;
      for (std::size_t line = from; line < to; ++line) {
        if (k < prefix + old_count && line == at[k]) {
          out_.replace(line, text[k++]);
        } else {
          out_.keep(line);
        }
      }
    } else {
      for (std::size_t k = 0; k < new_count; ++k) {
        const bool last = k + 1 == new_count;
        // The last new line ends as the last line it replaces did.
        const std::string_view end = last && to > from ? out_.end_of(to - 1) : out_.line_end();
        out_.write(text[prefix + k], end.empty() && to < entry.end ? out_.line_end() : end);
      }
    }
    out_.keep(to, entry.end);
  }

  void new_entry(const EditedCue& cue, std::optional<std::uint64_t> number) {
    const std::string_view end = out_.line_end();
    if (number) out_.write(std::to_string(*number), end);
    out_.write(one_line(cue.time), end);
    for (const auto& line : text_lines(cue.text)) out_.write(line, end);
  }

  // A number as the file writes them: with its leading zeros.
  std::string number_text(std::uint64_t number, std::size_t line) const {
    const std::string_view was = trim_unicode(out_.content(line));
    std::string digits = std::to_string(number);
    if (was.size() > 1 && was.front() == '0' && digits.size() < was.size()) {
      digits.insert(0, was.size() - digits.size(), '0');
    }
    return digits;
  }

  const SrtLayout& layout_;
  PieceWriter out_;
  Numbering numbering_;
};

}  // namespace

std::vector<RewritePiece> rewrite_pieces(std::string_view text, const SrtLayout& layout,
                                         std::span<const EditedCue> cues, std::string_view line_end) {
  return Rewriter(text, layout, line_end).rewrite(cues);
}

std::string render_srt(std::span<const EditedCue> cues) {
  std::string out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("{}\n{}\n", i + 1, one_line(cues[i].time));
    for (const auto& line : text_lines(cues[i].text)) out.append(line).append("\n");
  }
  return out;
}

std::string pieces_text(std::string_view text, const SrtLayout& layout, std::span<const RewritePiece> pieces) {
  std::string out;
  out.reserve(text.size() + 64);
  for (const auto& piece : pieces) {
    if (const auto* written = std::get_if<NewText>(&piece)) {
      out += written->text;
    } else if (const auto& kept = std::get<KeptLines>(piece); kept.end > kept.first) {
      const std::size_t from = layout.lines[kept.first].begin;
      out += text.substr(from, layout.lines[kept.end - 1].next - from);
    }
  }
  return out;
}

std::optional<std::string> pieces_bytes(std::string_view bytes, std::span<const std::size_t> starts,
                                        std::span<const RewritePiece> pieces, std::string_view encoding) {
  std::string out;
  out.reserve(bytes.size() + 64);
  const SubtitleFormat form{.encoding = std::string(encoding)};
  for (const auto& piece : pieces) {
    if (const auto* kept = std::get_if<KeptLines>(&piece)) {
      out += bytes.substr(starts[kept->first], starts[kept->end] - starts[kept->first]);
      continue;
    }
    auto encoded = encode_subtitle(std::get<NewText>(piece).text, form, std::nullopt);
    if (!encoded) return std::nullopt;
    out += *encoded;
  }
  return out;
}

}  // namespace korvinta::subtitle

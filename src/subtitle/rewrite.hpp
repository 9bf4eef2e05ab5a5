// Writing the page's edits into a subtitle file as a careful editor would:
// every line the edits do not touch stays as it was read (an entry's
// number, its timing line, its blank and padded lines, its line ends, what
// the reading could not decode, the file's head and tail), a text edit
// rewrites that entry's changed text lines alone, and a split, merge or
// delete rewrites the entries it touches. Renumbering after them changes
// number lines alone, and only in a file numbered 1, 2, 3… (from its own
// first number) to begin with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "subtitle/encoding.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::subtitle {

// One cue as the page holds it: `origin` is the index of the cue of the
// reading it stems from (the first of the page's cues with an origin keeps
// that entry's lines; a split's later parts are new cues), `time` the
// timing line, `text` its lines joined with "\n".
struct EditedCue {
  std::optional<std::uint32_t> origin;
  std::string text;
  std::string time;
};

// Lines [first, end) of the read text, kept as they are.
struct KeptLines {
  std::size_t first = 0;
  std::size_t end = 0;
  bool operator==(const KeptLines&) const = default;
};
// A text written anew, its line ends included.
struct NewText {
  std::string text;
  bool operator==(const NewText&) const = default;
};
// What the edited file is made of, in order.
using RewritePiece = std::variant<KeptLines, NewText>;

// The pieces of the file the cues make of `text` (a reading, `layout` its
// lines and entries). `line_end` ends the lines of new entries. Cues whose
// origins do not stand in the reading's order are written as new ones.
std::vector<RewritePiece> rewrite_pieces(std::string_view text, const SrtLayout& layout,
                                         std::span<const EditedCue> cues, std::string_view line_end);

// The SRT text of cues without a reading to keep lines of: numbered from
// 1, each cue's timing line and its text lines, an empty line between, LF
// line ends.
std::string render_srt(std::span<const EditedCue> cues);

// The text the pieces make.
std::string pieces_text(std::string_view text, const SrtLayout& layout, std::span<const RewritePiece> pieces);

// The pieces in the bytes of the file they were read from: kept lines as
// their bytes (`starts` from byte_line_starts), new text in `encoding`, its
// line ends as they stand. Nothing when new text has a character the
// encoding cannot hold.
std::optional<std::string> pieces_bytes(std::string_view bytes, std::span<const std::size_t> starts,
                                        std::span<const RewritePiece> pieces, std::string_view encoding);

}  // namespace korvinta::subtitle

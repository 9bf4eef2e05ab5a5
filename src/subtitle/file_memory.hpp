// What the page read from a subtitle file or wrote to it last, for the saves
// over it: the bytes' fingerprint (another program's change shows in it),
// the form the file is in now, and the reading whose bytes the saves of the
// page's edits keep.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subtitle/encoding.hpp"
#include "subtitle/rewrite.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::subtitle {

// What the page last loaded from or wrote to a subtitle file, as much as a
// later save needs: whether the path was a link, and the size and SHA-256 of
// the bytes. The file's time is not kept: a file touched but unchanged is no
// change, and a change within one tick of the clock is one all the same, so
// the bytes decide.
struct SubtitleFingerprint {
  bool link = false;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const SubtitleFingerprint&) const = default;
};
SubtitleFingerprint subtitle_fingerprint(const std::filesystem::path& path, std::string_view bytes);

// How the file at a path stands against what the page last saw of it.
enum class OutsideChange {
  kNone,            // the same bytes (touched or not)
  kChanged,         // other bytes
  kDeleted,         // nothing there any more
  kReplacedByLink,  // a link where a file was
};
OutsideChange outside_change(const SubtitleFingerprint& seen, const std::filesystem::path& path);

// A subtitle file as the page read it: the saves over it keep what the
// edits leave of its bytes. Its lines are found once, at the first save.
class SubtitleReading {
 public:
  SubtitleReading(std::uint64_t id, std::string bytes, std::string text, SubtitleFormat format, std::size_t mark);

  std::uint64_t id() const { return id_; }
  const std::string& text() const { return text_; }
  // The form it was read in.
  const SubtitleFormat& format() const { return format_; }
  // The lines and entries of the text.
  const SrtLayout& layout() const;
  // The edited file in the form it was read in, kept lines as their bytes
  // (with the mark it began with, and bytes of UTF-16 or UTF-32 after its
  // last whole code unit last, where they stay); nothing where new text has
  // a character the encoding cannot hold, or the bytes' lines are not the
  // text's.
  std::optional<std::string> bytes_with(std::span<const RewritePiece> pieces) const;
  // What it holds in memory, for the memory's budget.
  std::size_t weight() const { return bytes_.size() + 3 * text_.size(); }

 private:
  struct Lines {
    SrtLayout layout;
    // Where each line's bytes start, when they are as many as the text's.
    std::optional<std::vector<std::size_t>> starts;
  };
  const Lines& lines() const;

  std::uint64_t id_;
  std::string bytes_;
  std::string text_;
  SubtitleFormat format_;
  std::size_t mark_;
  mutable std::once_flag found_;
  mutable Lines lines_;
};

// The hash SeenSubtitle::texts_in_reading_form keeps of a text.
inline std::size_t subtitle_text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// What the page last loaded from or wrote to a subtitle file.
struct SeenSubtitle {
  SubtitleFingerprint fingerprint;
  // The form the file is in now: the one it was read in, or the one the
  // last save wrote (UTF-8 where the text did not fit its own), which the
  // saves after it keep.
  SubtitleFormat format;
  // The page's last reading of the file, which the saves of its edits keep
  // the bytes of; dropped for the oldest files when they are many or large.
  std::shared_ptr<const SubtitleReading> reading;
  // Texts the file held in the reading's own form (the reading's, and what
  // saves wrote in it since), by hash: a save of one of them writes that
  // form again, as an undo past a save in UTF-8 does.
  std::vector<std::size_t> texts_in_reading_form;
  // A save since the reading wrote UTF-8 in place of its form and kept the
  // file's bytes before it: the later ones keep no further copy.
  bool kept_before_utf8 = false;
  // The encoding the user chose to read the file in: its later readings
  // keep the form the file is in while it holds what the page last read or
  // wrote.
  std::optional<std::string> chosen_encoding;
};

// What the page loaded or wrote in this run, by path: the newest few
// hundred files. Used from any thread.
class SubtitleFileMemory {
 public:
  void remember(const std::filesystem::path& path, SeenSubtitle seen);
  std::optional<SeenSubtitle> recall(const std::filesystem::path& path) const;
  // The id of the next reading.
  std::uint64_t next_reading_id();

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, SeenSubtitle>> entries_;  // the newest last
  std::uint64_t readings_ = 0;
};

}  // namespace korvinta::subtitle

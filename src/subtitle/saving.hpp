// Saving the SRT text the page rendered over the subtitle file it loaded:
// the file is replaced whole, in the form it was read in (its encoding, mark
// and line ends), and what the save would take from the disk for good is
// first kept beside it under a name of its own: the bytes of a file whose
// reading lost something, a version that another program wrote after the
// page last loaded or wrote the file, and a file whose encoding cannot hold
// the text (written in UTF-8 instead). A copy of the file's own bytes is a
// courtesy that never stops the save; another program's version is not:
// when it cannot be kept, the save does not happen.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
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
  const SubtitleFormat& format() const { return format_; }
  // The lines and entries of the text.
  const SrtLayout& layout() const;
  // The edited file in the form it was read in, kept lines as their bytes
  // (with the mark it began with); nothing where new text has a character
  // the encoding cannot hold, or the bytes' lines are not the text's.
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

// What the page last loaded from or wrote to a subtitle file.
struct SeenSubtitle {
  SubtitleFingerprint fingerprint;
  // The form the file was read in, which the saves over it keep. It belongs
  // to the reading, not to the bytes: after a save that had to write UTF-8,
  // the next save that fits writes the file's own encoding again.
  SubtitleFormat format;
  // A save since the reading wrote UTF-8 instead, and said so: later ones
  // keep no further copy and say nothing more of it.
  bool converted = false;
  // The page's last reading of the file, which the saves of its edits keep
  // the bytes of; dropped for the oldest files when they are many or large.
  std::shared_ptr<const SubtitleReading> reading;
  // The encoding the user chose to read the file in: its later readings
  // keep it while the file holds what the page last read or wrote.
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

// What a save did besides writing, for the page to say once.
struct SavedSubtitle {
  // Where the file's own bytes were kept before the save wrote over them.
  std::optional<std::filesystem::path> kept_original;
  // How the file had changed since the page last loaded or wrote it.
  OutsideChange outside = OutsideChange::kNone;
  // Why a copy that was due could not be made (the save went on without it).
  std::optional<std::string> copy_failed;
  // The file was written in UTF-8 for the first time since it was read in
  // these encodings: a character of the text had no code in its encoding,
  // or (`mixed`) its lines were read in several.
  std::vector<std::string> converted_from;
  bool mixed = false;
};
// null when there is nothing to say; otherwise {"keptOriginal": path or null,
// "changedOutside": "changed", "deleted", "link" or null, "copyFailed": text
// or null, "savedAsUtf8": {"from": [encodings], "mixed": bool} or null}.
nlohmann::ordered_json to_json(const SavedSubtitle& saved);

// The refusal of a save over a file another program changed, whose version
// could not be kept beside it ("{}": why).
inline constexpr std::string_view kOutsideVersionNotKeptText =
    "字幕文件在别处被改过，但没能把那一版另存下来（{}），所以没有保存，以免覆盖它。请检查字幕所在的文件夹后再保存。";

// The name a copy of `file` is kept under beside it: "<stem>.original.srt",
// then "<stem>.original-2.srt" and on while a name is taken; cut to fit.
std::filesystem::path kept_original_path(const std::filesystem::path& file, unsigned attempt);
// How many names kept_original_path gives; once all are taken, the oldest
// kept copy of the file makes room for the newest.
inline constexpr unsigned kKeptOriginalNames = 100;

// The body of save_subtitle. The text is written in the form the memory
// holds for the file while the file holds what the page last read or wrote;
// else (changed outside, or not in the memory) in the form of the bytes it
// replaces; a file that is gone is written in its remembered form, a new one
// as UTF-8 with LF line ends. Text that form cannot hold is written as UTF-8
// with the form's line ends, and the first such save of a reading keeps the
// bytes it replaces. Asked to (the page asks on its first save over a file
// it read), it keeps the bytes of a file whose reading lost something; with
// a memory, the bytes of a file that changed since the page loaded or wrote
// it. One save keeps one copy at most, and a copy never replaces a file but
// an older copy of the same file. A save that would take another program's
// version away without its copy is refused (kOutsideVersionNotKeptText).
std::expected<SavedSubtitle, std::string> save_subtitle(std::string_view path, std::string_view text,
                                                        bool keep_lossy_original = true,
                                                        SubtitleFileMemory* memory = nullptr);

// The page's cues, with the id of the reading their origins belong to.
struct SubtitleEdit {
  std::vector<EditedCue> cues;
  std::optional<std::uint64_t> reading;
};

// The same save of the page's cues: where the memory holds the file as the
// page read it in that reading and the file holds what the page last read
// or wrote, only what the cues change of it is rewritten (rewrite.hpp) and
// the rest keeps its bytes; otherwise the cues are written whole, in the
// form as above.
std::expected<SavedSubtitle, std::string> save_subtitle(std::string_view path, const SubtitleEdit& edit,
                                                        bool keep_lossy_original, SubtitleFileMemory* memory);

}  // namespace korvinta::subtitle

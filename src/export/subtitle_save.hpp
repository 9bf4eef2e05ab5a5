// Saving the SRT text the page rendered over the subtitle file it loaded:
// the file is replaced whole, and what the save would take from the disk for
// good is first kept beside it under a name of its own: the bytes of a file
// whose reading lost something, and a version that another program wrote
// after the page last loaded or wrote the file. A kept copy is a courtesy: it
// never stops the save.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvinta::exporter {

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

// The fingerprints of the files the page loaded or wrote in this run, by
// path: the newest few hundred. Used from any thread.
class SubtitleFileMemory {
 public:
  void remember(const std::filesystem::path& path, SubtitleFingerprint fingerprint);
  std::optional<SubtitleFingerprint> recall(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, SubtitleFingerprint>> entries_;  // the newest last
};

// What a save did besides writing, for the page to say once.
struct SavedSubtitle {
  // Where the file's own bytes were kept before the save wrote over them.
  std::optional<std::filesystem::path> kept_original;
  // How the file had changed since the page last loaded or wrote it.
  OutsideChange outside = OutsideChange::kNone;
  // Why a copy that was due could not be made (the save went on without it).
  std::optional<std::string> copy_failed;
};
// null when there is nothing to say; otherwise {"keptOriginal": path or null,
// "changedOutside": "changed", "deleted", "link" or null, "copyFailed": text
// or null}.
nlohmann::ordered_json to_json(const SavedSubtitle& saved);

// The name a copy of `file` is kept under beside it: "<stem>.original.srt",
// then "<stem>.original-2.srt" and on while a name is taken; cut to fit.
std::filesystem::path kept_original_path(const std::filesystem::path& file, unsigned attempt);
// How many names kept_original_path gives; once all are taken, the oldest
// kept copy of the file makes room for the newest.
inline constexpr unsigned kKeptOriginalNames = 100;

// The body of save_subtitle. Asked to (the page asks on its first save over a
// file it read), it keeps the bytes of a file whose reading lost something;
// with a memory, the bytes of a file that changed since the page loaded or
// wrote it. A copy never replaces a file but an older copy of the same file.
std::expected<SavedSubtitle, std::string> save_subtitle(std::string_view path, std::string_view text,
                                                        bool keep_lossy_original = true,
                                                        SubtitleFileMemory* memory = nullptr);

}  // namespace korvinta::exporter

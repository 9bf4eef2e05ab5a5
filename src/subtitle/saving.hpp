// Saving the page's edits over the subtitle file it loaded: the file is
// replaced whole, in the form it is in (its encoding, mark and line ends),
// and what the save would take from the disk for good is first kept beside
// it under a name of its own: the bytes of a file whose reading lost
// something, a version that another program wrote after the page last
// loaded or wrote the file, and a file whose encoding cannot hold the text
// (written in UTF-8 instead, which the saves after it keep). A copy of the
// file's own bytes is a courtesy that never stops the save; another
// program's version is not: when it cannot be kept, the save does not
// happen.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle/encoding.hpp"
#include "subtitle/file_memory.hpp"
#include "subtitle/rewrite.hpp"
#include "subtitle/srt_file.hpp"

namespace korvinta::subtitle {

// What a save did besides writing, for the page to say once.
struct SavedSubtitle {
  // Where the file's own bytes were kept before the save wrote over them.
  std::optional<std::filesystem::path> kept_original;
  // How the file had changed since the page last loaded or wrote it.
  OutsideChange outside = OutsideChange::kNone;
  // Why a copy that was due could not be made (the save went on without it).
  std::optional<std::string> copy_failed;
  // The file was written in UTF-8 in place of these encodings: a character
  // of the text had no code in its encoding, or (`mixed`) its lines were
  // read in several.
  std::vector<std::string> converted_from;
  bool mixed = false;
  // The encoding the file is in now, where the save changed it: UTF-8 in
  // place of its own, or its own again (the text is one the file held in
  // it).
  std::optional<std::string> encoding;
};
// null when there is nothing to say; otherwise {"keptOriginal": path or null,
// "changedOutside": "changed", "deleted", "link" or null, "copyFailed": text
// or null, "savedAsUtf8": {"from": [encodings], "mixed": bool} or null,
// "encoding": encoding or null}, each encoding as {"encoding": its name,
// "label": its Chinese name}.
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
// with the line ends that form would have had, which the later saves keep,
// and the first such save of a reading keeps the bytes it replaces. Asked to (the page asks on its first save over a
// file it read), it keeps the bytes of a file whose reading lost something; with a memory, the bytes of a file that
// changed since the page loaded or wrote it. One save keeps one copy at most, and a copy never replaces a file but an
// older copy of the same file. A save that would take another program's version away without its copy is refused
// (kOutsideVersionNotKeptText).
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
// or wrote, only what the cues change of it is rewritten (rewrite.hpp): in
// the reading's form the rest keeps its bytes, in UTF-8 after a save that
// had to write it every line keeps its line end; a text the file held in
// the reading's form is written in it again (an undo). Otherwise the cues
// are written whole, in the form as above.
std::expected<SavedSubtitle, std::string> save_subtitle(std::string_view path, const SubtitleEdit& edit,
                                                        bool keep_lossy_original, SubtitleFileMemory* memory);

}  // namespace korvinta::subtitle

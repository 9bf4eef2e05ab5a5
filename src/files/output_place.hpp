// Putting a job's finished output at its name without ever replacing a file
// the user did not agree to lose. The page asks before a job starts (覆盖 /
// 另存为 / 取消) and hands over the identity of the one file that may be
// replaced; the job's last step holds to that answer even when the folder
// changed while the job ran or while the question was open: a file that
// appeared at the name meanwhile, or the agreed file changed since, stays,
// and the output goes to the first free numbered name beside it instead,
// which the page then asks about.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "files/file_identity.hpp"

namespace korvinta::files {

// A finished output that could not be put at its name (the folder refused
// it, or is gone) and was kept elsewhere instead, for the user to save.
struct UnplacedOutput {
  std::filesystem::path wanted;  // the name asked for
  std::string reason;            // why it is not there: the job's text
};

struct PlacedFile {
  std::filesystem::path path;  // where the output now is
  FileIdentity identity;       // of the output there
  // The name asked for, when another file held it and `path` is a numbered
  // name beside it.
  std::optional<std::filesystem::path> taken;
  // Set when `path` is where the output was kept because its own folder
  // refused it.
  std::optional<UnplacedOutput> unplaced;
};

// The most numbered names tried beside a taken one ("-2" up to "-1000"), as
// many as the page looks at for its 另存为 name.
inline constexpr unsigned kMaxNumberedName = 1000;

// Endings of a name that tell what the file is, which a numbered name keeps
// whole: a bilingual subtitle is known by ".bilingual.srt" (any case).
inline constexpr std::array<std::string_view, 1> kWholeEndings = {".bilingual.srt"};

// `path` with "-<n>" before the extension of its name ("a.mp4" → "a-2.mp4",
// "a" → "a-2", "a.bilingual.srt" → "a-2.bilingual.srt"), the name cut to
// fit 255 bytes: the name the page offers for 另存为.
std::filesystem::path numbered_name(const std::filesystem::path& path, unsigned n);

// Moves a finished file `from` to `to` (in the same file system) only while
// no file has that name: true when moved; false when the name is taken, and
// `from` is then as it was. The one step that gives a job's output its name,
// tried in order: renameat2 with RENAME_NOREPLACE; a hard link, then the
// temporary name unlinked; where the file system has neither (EINVAL,
// ENOSYS, EPERM, EOPNOTSUPP: FUSE mounts of exFAT or NTFS, network and phone
// mounts), an lstat that finds the name free, then a plain rename. That last
// step leaves a window: a file another program puts at the name in the
// moment between the look and the rename is replaced. It is the same window
// as an agreed replacement's where RENAME_EXCHANGE is missing, and the price
// of ever saving on such a file system; nothing else is ever replaced.
// Errors are the error number of the failed step.
std::expected<bool, int> move_as_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `target` when that name is free, or over the file there
// when it is the one `replace` names: true when moved; false when another
// file holds the name, and `from` is then as it was.
std::expected<bool, int> move_to_name(const std::filesystem::path& from, const std::filesystem::path& target,
                                      const std::optional<FileIdentity>& replace);

// Moves `temporary` (the job's own finished file, in `target`'s folder) to
// `target`: over what stands there only when that is the file `replace`
// names; onto a free name otherwise, never over anything, the first free
// numbered name beside `target` when the name is taken. Errors are the
// error number of the failed step; `temporary` is then as it was.
std::expected<PlacedFile, int> place_file(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                          const std::optional<FileIdentity>& replace);

// The page's "overwriteId": the identity of the file it agreed may be
// replaced. Absent or empty is none; any text that names no identity counts
// as none too, so nothing is replaced on a word the back end cannot read.
std::optional<FileIdentity> agreed_replacement(const std::optional<std::string>& overwrite_id);

// What the page learns of a placed file, added to a job's answer: "fileId"
// (its identity, to know the file as the window's own later); when the name
// asked for was taken, "takenPath"; when the output was kept elsewhere,
// "notSaved": {"path": the name asked for, "reason": why}.
void add_placed_file(nlohmann::ordered_json& record, const PlacedFile& placed);
// {"path", "fileId", "takenPath", "notSaved"}: the answer of a job whose result is the
// one file.
nlohmann::ordered_json placed_file_record(const PlacedFile& placed);

}  // namespace korvinta::files

#include "files/output_place.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_names.hpp"
#include "common/text.hpp"

namespace korvinta::files {
namespace fs = std::filesystem;

namespace {

// The answers of a file system that does not have what was asked of it:
// renameat2's flags (FUSE mounts of exFAT and NTFS, network and phone mounts
// through GNOME's virtual file system) or hard links (FAT, exFAT: EPERM).
bool lacks_support(int error) { return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

// The first free one of `target` and its numbered names.
std::expected<PlacedFile, int> place_as_new(const fs::path& temporary, const fs::path& target,
                                            const FileIdentity& identity) {
  for (unsigned n = 1; n <= kMaxNumberedName; ++n) {
    const fs::path name = n == 1 ? target : numbered_name(target, n);
    auto moved = move_as_new(temporary, name);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return PlacedFile{name, identity, n == 1 ? std::nullopt : std::optional(target)};
  }
  return std::unexpected(EEXIST);
}

enum class Over { kPlaced, kNotThatFile };

// Moves `from` over `to` when `to` is the file `replace` names. The two are
// swapped in one step and what came out is looked at after: no file that
// took the name a moment before is ever lost to the check. Another file is
// swapped back at once.
std::expected<Over, int> move_over(const fs::path& from, const fs::path& to, const FileIdentity& replace) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    if (replaceable_file(from) == replace) {
      ::unlink(from.c_str());
      return Over::kPlaced;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return Over::kNotThatFile;
    // The folder refused the second swap of two names it just swapped: the
    // output keeps the name, and the other file goes beside it, kept.
    (void)place_as_new(from, to, FileIdentity{});
    return Over::kPlaced;
  }
  if (errno == ENOENT) return Over::kNotThatFile;  // nothing there any more: the name is free
  if (!lacks_support(errno)) return std::unexpected(errno);
  // Without the swap, the check comes just before the rename: a file put at
  // the name in the moment between would be replaced (move_as_new's window).
  if (replaceable_file(to) != replace) return Over::kNotThatFile;
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return Over::kPlaced;
}

}  // namespace

std::expected<bool, int> move_as_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (!lacks_support(errno)) return std::unexpected(errno);
  // A second link takes a name only while it is free too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (!lacks_support(errno)) return std::unexpected(errno);
  // Neither: the name is looked at, then taken by a plain rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (errno != ENOENT) return std::unexpected(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return true;
}

fs::path numbered_name(const fs::path& path, unsigned n) {
  const std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  // An ending a file is known by stays whole after the number.
  for (const std::string_view ending : kWholeEndings) {
    if (name.size() > ending.size() &&
        common::ascii_iequals(std::string_view(name).substr(name.size() - ending.size()), ending)) {
      dot = name.size() - ending.size();
    }
  }
  const std::string_view stem =
      dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return path.parent_path() / common::fit_file_name(stem, "-" + std::to_string(n) + extension);
}

std::expected<bool, int> move_to_name(const fs::path& from, const fs::path& target,
                                      const std::optional<FileIdentity>& replace) {
  if (replace) {
    auto over = move_over(from, target, *replace);
    if (!over) return std::unexpected(over.error());
    if (*over == Over::kPlaced) return true;
  }
  return move_as_new(from, target);
}

std::expected<PlacedFile, int> place_file(const fs::path& temporary, const fs::path& target,
                                          const std::optional<FileIdentity>& replace) {
  struct stat st {};
  if (::lstat(temporary.c_str(), &st) != 0) return std::unexpected(errno);
  const FileIdentity identity = identity_of(st);
  auto moved = move_to_name(temporary, target, replace);
  if (!moved) return std::unexpected(moved.error());
  if (*moved) return PlacedFile{target, identity, std::nullopt};
  return place_as_new(temporary, target, identity);
}

std::optional<FileIdentity> agreed_replacement(const std::optional<std::string>& overwrite_id) {
  if (!overwrite_id || overwrite_id->empty()) return std::nullopt;
  return parse_identity_text(*overwrite_id);
}

void add_placed_file(nlohmann::ordered_json& record, const PlacedFile& placed) {
  record["fileId"] = identity_text(placed.identity);
  if (placed.taken) record["takenPath"] = placed.taken->string();
  if (placed.unplaced) {
    record["notSaved"] = {{"path", placed.unplaced->wanted.string()}, {"reason", placed.unplaced->reason}};
  }
}

nlohmann::ordered_json placed_file_record(const PlacedFile& placed) {
  nlohmann::ordered_json record;
  record["path"] = placed.path.string();
  add_placed_file(record, placed);
  return record;
}

}  // namespace korvinta::files

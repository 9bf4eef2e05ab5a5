#include "files/output_place.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_names.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "files/output_ledger.hpp"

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

// A temporary name of ours in `target`'s folder, reserved as an empty file:
// renaming over it replaces nothing but our own placeholder.
std::expected<fs::path, int> reserve_beside(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string pattern = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).native();
  const common::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fs::path(pattern);
}

// Without the swap: the file at `to` moves aside to a name of ours first,
// in one step, and is looked at there, where no other program puts
// anything. The agreed file goes only once the output holds the name (the
// placeholder step of move_as_new); any other file, or the agreed one when
// another took the free name in the moment between, comes back: to its
// name when it is free, else beside it.
std::expected<Over, int> move_over_without_swap(const fs::path& from, const fs::path& to, const FileIdentity& replace) {
  auto aside = reserve_beside(to);
  if (!aside) return std::unexpected(aside.error());
  if (::rename(to.c_str(), aside->c_str()) != 0) {
    const int error = errno;
    ::unlink(aside->c_str());
    if (error == ENOENT) return Over::kNotThatFile;  // nothing there: the name is free
    return std::unexpected(error);
  }
  const auto put_back = [&] { (void)place_as_new(*aside, to, FileIdentity{}); };
  if (replaceable_file(*aside) != replace) {
    put_back();
    return Over::kNotThatFile;
  }
  auto moved = move_as_new(from, to);
  if (!moved) {
    put_back();
    return std::unexpected(moved.error());
  }
  if (!*moved) {
    put_back();
    return Over::kNotThatFile;
  }
  ::unlink(aside->c_str());
  return Over::kPlaced;
}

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
  return move_over_without_swap(from, to, replace);
}

// Takes the free name `to` with an empty placeholder of our own (made only
// while nothing has the name, and with no rights, so that no other program
// of the user opens it to write) and renames `from` over it.
std::expected<bool, int> move_over_placeholder(const fs::path& from, const fs::path& to) {
  common::UniqueFd placeholder(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!placeholder) {
    if (errno == EEXIST) return false;
    return std::unexpected(errno);
  }
  struct stat made {};
  const bool seen = ::fstat(placeholder.get(), &made) == 0;
  placeholder.reset();
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  const int error = errno;
  // The placeholder goes again, while it is still the one made here.
  struct stat now {};
  if (seen && ::lstat(to.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
    ::unlink(to.c_str());
  }
  return std::unexpected(error);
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
  // Neither: the name is taken with a placeholder, then renamed over.
  return move_over_placeholder(from, to);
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

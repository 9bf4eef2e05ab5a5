// Which file stands at a name: the device and inode it lives on, with its
// size and modification time, so that a file replaced by another (a new
// inode) or written over in place (a new size or time) no longer counts as
// the one seen before. The page keeps it as an opaque text and hands it back
// to name the very file it means ("the file this window wrote", "the file
// the user agreed to replace").
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::files {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identity_of(const struct stat& st);

// The file that a job writing to `path` would replace: the regular file the
// name leads to (through links), or the link itself when it leads nowhere.
// Nothing for a free name, a folder, a device or anything else no job
// writes over.
std::optional<FileIdentity> replaceable_file(const std::filesystem::path& path);

// "<device>-<inode>-<size>-<mtime>" in lower-case hexadecimal (the time as
// nanoseconds, with a leading "-" when before 1970): what the page keeps.
std::string identity_text(const FileIdentity& identity);
// The identity a text of identity_text names; nothing for any other text.
std::optional<FileIdentity> parse_identity_text(std::string_view text);

}  // namespace korvinta::files

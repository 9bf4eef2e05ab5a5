// Reading a whole file under a size cap, without ever holding more than the
// cap in memory: a setting, a stored record, a file of the proc file system,
// a subtitle or logo file the user chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::common {

// Why a capped read gave no content.
struct FileReadError {
  enum class Kind {
    kNotAFile,    // missing, or not a regular file
    kUnreadable,  // could not be opened or read: `error` is the system's code
    kTooLarge,
  };
  Kind kind = Kind::kNotAFile;
  int error = 0;
};

// The whole content of a regular file of at most `max_bytes` bytes (none
// is allowed). A file larger by its size is refused without reading a byte;
// one that grows while it is read is refused once it passes the cap, so at
// most max_bytes + 1 bytes are ever read.
std::expected<std::string, FileReadError> read_capped_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// The same, with nothing for every failure: for files whose absence or
// damage the caller answers with a default.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// A file the user named, of 1..max_bytes bytes. Errors name the kind of file
// through `label`: "找不到{}文件", "无法读取{}：{}", "{}文件是空的", "{}文件过大".
std::expected<std::string, std::string> read_user_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                                       std::string_view label);

}  // namespace korvinta::common

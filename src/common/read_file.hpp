// Reading a small file (a setting, a stored record, an id) without ever
// holding more than its cap in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace korvinta::common {

// The whole content of a regular file of at most `max_bytes` bytes; nothing
// when it is missing, not a regular file, unreadable or larger. Reads at most
// max_bytes + 1 bytes.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace korvinta::common

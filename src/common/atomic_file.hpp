// Writing a file so that it is either wholly replaced or left as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvinta::common {

struct AtomicWriteOptions {
  unsigned mode = 0644;  // 0600 for secrets
};

// Writes `bytes` to a temporary file in the target's folder, flushes it to
// disk and renames it over `target`. The error is the system's text; on
// failure no temporary file is left behind and the target is unchanged.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   AtomicWriteOptions options = {});

}  // namespace korvinta::common

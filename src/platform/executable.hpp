// What counts as a program the user may choose: a regular file (links
// followed) with an execute bit that starts with the ELF magic or "#!".
#pragma once

#include <filesystem>
#include <string_view>

namespace korvinta::platform {

enum class ExecutableCheck {
  kExecutable,
  kMissing,        // no such file, or a folder
  kNotExecutable,  // unreadable, no execute bit, or neither ELF nor a script
};

ExecutableCheck check_executable(const std::filesystem::path& path);

// True when the first bytes are "\x7f" "ELF" or "#!".
bool has_program_magic(std::string_view first_bytes);

}  // namespace korvinta::platform

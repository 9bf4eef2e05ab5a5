// The build folder of the running test program, and the programs built
// beside it. Found from the running program rather than from where its code
// was compiled: the sanitizer build links the test build's compiled test code
// into programs of its own, and each must start its own build's helpers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvinta::testing {

// The nearest folder above the running program that holds a CMakeCache.txt.
inline const std::filesystem::path& build_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code error;
    std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
      if (std::filesystem::exists(at / "CMakeCache.txt", error)) return at;
    }
    std::fprintf(stderr, "this test program does not lie inside a build folder (no CMakeCache.txt above it)\n");
    return std::filesystem::path();
  }();
  return dir;
}

// A file the build made, named by its place in the build folder
// ("tests/process/child_starter").
inline std::filesystem::path built_file(std::string_view relative) { return build_dir() / relative; }

}  // namespace korvinta::testing

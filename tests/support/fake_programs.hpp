// Temp folders, fake programs and an injectable environment for the tests of
// the modules that find and run programs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text, unsigned mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell script that prints `first_line` and exits with `code`.
inline fs::path fake_tool(const fs::path& path, const std::string& first_line, int code = 0) {
  write_file(path, "#!/bin/sh\nprintf '%s\\n' '" + first_line + "'\nexit " + std::to_string(code) + "\n", 0755);
  return path;
}

// An environment of the given variables only.
class FakeEnv {
 public:
  std::map<std::string, std::string> vars;
  platform::EnvReader reader() const {
    return [vars = vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

}  // namespace korvinta::testing

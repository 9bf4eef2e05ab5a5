// Builds small ZIP archives in memory for the tests.
#pragma once

#include <string>
#include <vector>

namespace korvinta::transcribe::testing {

struct ZipEntry {
  enum class Kind { kFile, kFolder, kLink };
  std::string name;
  std::string content;  // a file's bytes, or a link's target
  Kind kind = Kind::kFile;
};

std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace korvinta::transcribe::testing

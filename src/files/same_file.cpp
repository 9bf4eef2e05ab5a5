#include "files/same_file.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvinta::files {
namespace fs = std::filesystem;

namespace {

// The path as the system will resolve it once its missing folders exist.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path weak = fs::weakly_canonical(absolute, ec);
  // A part that cannot be looked at (no permission): its text, with "." and
  // ".." resolved all the same.
  if (ec || weak.empty()) return absolute.lexically_normal();
  return weak;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) parts.emplace_back("/");
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  return parts;
}

}  // namespace

bool same_file(const fs::path& a, const fs::path& b) {
  if (components(resolved(a).string()) == components(resolved(b).string())) return true;
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace korvinta::files

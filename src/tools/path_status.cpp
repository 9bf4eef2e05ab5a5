/*
 * Reports what stands at a user-given path for the page: the trimmed name is looked at first
 * without following a link, then through it.
 */
#include "tools/path_status.hpp"

#include <sys/stat.h>

#include <string>

#include "common/text.hpp"

namespace korvinta::tools {

nlohmann::ordered_json to_json(const PathStatus& status) {
  nlohmann::ordered_json out;
  out["exists"] = status.exists;
  out["isFile"] = status.is_file;
  return out;
}

PathStatus path_status(std::string_view path) {
  const std::string name(common::trim_unicode(path));
  if (name.empty()) return {};
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return {};
  // lstat succeeded, so a dangling link still counts as existing; only stat follows the link to
  // find a regular file.
  const bool is_file = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return {.exists = true, .is_file = is_file};
}

}  // namespace korvinta::tools

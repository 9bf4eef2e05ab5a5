// What stands at a path a job is about to write: the page asks before an
// export, a dub or an extraction replaces a file it did not write itself.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace korvinta::tools {

struct PathStatus {
  // Something is there, a dangling link too.
  bool exists = false;
  // What is there is a regular file, or a link to one.
  bool is_file = false;
};

// {"exists":…,"isFile":…}
nlohmann::ordered_json to_json(const PathStatus& status);

// The status of the path, trimmed of white space at both ends as the jobs
// trim their paths; a path that cannot be looked at counts as nothing there.
PathStatus path_status(std::string_view path);

}  // namespace korvinta::tools

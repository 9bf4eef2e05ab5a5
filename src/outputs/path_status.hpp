// What stands at a path a job is about to write: the page asks before a job
// replaces a file the window did not write itself, and settles what became
// of an output that went beside a name another file took meanwhile.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "files/output_place.hpp"

namespace korvinta::outputs {

struct PathStatus {
  // Something is there, a dangling link too.
  bool exists = false;
  // What is there is a regular file, or a link to one.
  bool is_file = false;
  // The identity of what a job writing there would replace (a regular file,
  // or a link that leads nowhere): files::identity_text of
  // files::replaceable_file. Nothing for a free name, a folder or a device.
  std::optional<std::string> file_id;
  // When the path is a link to a regular file: that file, whole, which a
  // job writing there would replace (the question names it).
  std::optional<std::string> link_target;
};

// {"exists":…,"isFile":…,"fileId":… or null,"linkTarget":… or null}
nlohmann::ordered_json to_json(const PathStatus& status);

// The status of the path, trimmed of white space at both ends as the jobs
// trim their paths; a path that cannot be looked at counts as nothing there.
PathStatus path_status(std::string_view path);

// The user chose 覆盖 for an output that went beside a taken name: the
// window's own file at `path` (still the file `file_id` names) moves to
// `target`, over the file there only when it is the one `overwrite_id`
// names. Answers where it is then ({path, fileId}), with "takenPath" when
// yet another file holds `target` and it stayed where it was.
std::expected<files::PlacedFile, std::string> replace_output(std::string_view path, std::string_view file_id,
                                                             std::string_view target,
                                                             const std::optional<std::string>& overwrite_id);

// The user chose 取消 for such an output: the window's own file at `path`
// goes, only while it is still the file `file_id` names.
void discard_output(std::string_view path, std::string_view file_id);

}  // namespace korvinta::outputs

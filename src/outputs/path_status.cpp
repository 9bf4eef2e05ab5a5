/*
 * Answers the page's questions about a path and settles outputs that went beside a name another
 * file took. path_status looks with lstat and then stat, so a link is told apart from what it
 * leads to. replace_output and discard_output act only on a file whose lstat identity still equals
 * the fileId the page holds. A file changed or swapped since then is left alone. replace_output
 * renames when it can and copies when the target is on another file system.
 */
#include "outputs/path_status.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/system_error.hpp"
#include "common/text.hpp"
#include "files/atomic_file.hpp"
#include "files/file_identity.hpp"
#include "files/output_failure.hpp"

namespace korvinta::outputs {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const PathStatus& status) {
  nlohmann::ordered_json out;
  out["exists"] = status.exists;
  out["isFile"] = status.is_file;
  out["fileId"] = status.file_id ? nlohmann::ordered_json(*status.file_id) : nlohmann::ordered_json();
  out["linkTarget"] = status.link_target ? nlohmann::ordered_json(*status.link_target) : nlohmann::ordered_json();
  return out;
}

PathStatus path_status(std::string_view path) {
  const std::string name(common::trim_unicode(path));
  // A path that is empty once trimmed gives the all-false default status.
  if (name.empty()) return {};
  struct stat st {};
  // Any lstat failure, such as a missing file or a refused permission, counts as nothing there.
  if (::lstat(name.c_str(), &st) != 0) return {};
  const bool link = S_ISLNK(st.st_mode);
  // stat follows the link, so a dangling link gives exists true with is_file false.
  const bool is_file = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const auto identity = files::replaceable_file(name);
  std::optional<std::string> link_target;
  if (link && is_file) {
    std::error_code ec;
    const fs::path pointed = fs::canonical(name, ec);
    if (!ec) link_target = pointed.string();
  }
  return {.exists = true,
          .is_file = is_file,
          .file_id = identity ? std::optional(files::identity_text(*identity)) : std::nullopt,
          .link_target = std::move(link_target)};
}

namespace {

// The window's own output at `path`, when it is still the file `file_id` names.
std::optional<files::FileIdentity> own_output(const fs::path& path, std::string_view file_id) {
  const auto expected = files::parse_identity_text(file_id);
  struct stat st {};
  // lstat, not stat: a link at the path is never taken for the output, even when it leads to the
  // very file.
  if (!expected || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (files::identity_of(st) != *expected) return std::nullopt;
  return expected;
}

}  // namespace

std::expected<files::PlacedFile, std::string> replace_output(std::string_view path, std::string_view file_id,
                                                             std::string_view target,
                                                             const std::optional<std::string>& overwrite_id) {
  const fs::path from(std::string(common::trim_unicode(path)));
  const fs::path to(std::string(common::trim_unicode(target)));
  const auto identity = own_output(from, file_id);
  if (!identity) return std::unexpected(std::string("要移动的文件已经不在，或者已被改动"));
  if (to.empty()) return std::unexpected(std::string("找不到目标位置"));
  const auto agreed = files::agreed_replacement(overwrite_id);
  auto moved = files::move_to_name(from, to, agreed);
  // A rename cannot cross file systems, so EXDEV alone falls back to a copy.
  if (!moved && moved.error() == EXDEV) {
    // Another file system (a file kept in the application's folder, saved
    // elsewhere): a whole copy, then the window's file there goes.
    auto copied = files::place_copy(from, to, agreed);
    // The copy's error code takes the rename's place, so the failure reported below is the copy's.
    if (!copied) moved = std::unexpected(copied.error().code);
    if (copied) {
      ::unlink(from.c_str());
      // With no taken name the copy is at the target itself; otherwise it keeps the path beside
      // the target where it was written.
      copied->path = copied->taken ? copied->path : to;
      return std::move(*copied);
    }
  }
  if (!moved) {
    // A problem of the target folder is said of that folder; any other error gets the generic save
    // message with the system's text.
    return std::unexpected(files::output_folder_problem(moved.error(), to.parent_path())
                               .value_or("无法保存文件：" + common::system_error_text(moved.error())));
  }
  // A true answer means the file now stands at the target. False means another file holds the
  // target, so the file stays where it was and the target is reported as taken.
  if (*moved) return files::PlacedFile{to, *identity, std::nullopt};
  return files::PlacedFile{from, *identity, to};
}

void discard_output(std::string_view path, std::string_view file_id) {
  const fs::path file(std::string(common::trim_unicode(path)));
  if (own_output(file, file_id)) ::unlink(file.c_str());
}

}  // namespace korvinta::outputs

/*
 * Decides whether an absolute path may be served, from three lists (allowed folders, allowed
 * files, withheld paths) guarded by one mutex. Folders and files are canonicalised when added, so
 * ones that do not exist are dropped. Withheld paths are only normalised when stored and are
 * resolved at each lookup. resolve canonicalises the asked path, requires a regular file, matches
 * it against the allowed lists and then rejects it if any withheld entry covers it.
 */
#include "platform/webview/asset_scope.hpp"

#include <algorithm>
#include <system_error>

#include "common/percent.hpp"

namespace korvinta::platform {
namespace fs = std::filesystem;

namespace {

// Any canonicalisation error, such as a missing path component, yields nullopt.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

// Walks the folder's components alongside the path's: "/home/u2/x" against "/home/u" fails at "u2"
// != "u", while "/home/u/x" passes.
bool path_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

void AssetScope::allow_folder(const fs::path& folder) {
  auto canonical = canonical_or_none(folder);
  if (!canonical) return;  // a folder that does not exist allows nothing
  std::lock_guard lock(mutex_);
  // A folder already listed is not added twice.
  if (std::find(folders_.begin(), folders_.end(), *canonical) == folders_.end()) {
    folders_.push_back(std::move(*canonical));
  }
}

void AssetScope::allow_file(const fs::path& file) {
  auto canonical = canonical_or_none(file);
  if (!canonical) return;
  std::lock_guard lock(mutex_);
  if (std::find(files_.begin(), files_.end(), *canonical) == files_.end()) {
    files_.push_back(std::move(*canonical));
  }
}

void AssetScope::withhold(const fs::path& path) {
  // A relative path is dropped, since resolve only accepts absolute ones.
  if (!path.is_absolute()) return;
  std::lock_guard lock(mutex_);
  withheld_.push_back(path.lexically_normal());
}

std::optional<fs::path> AssetScope::resolve(const fs::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  auto canonical = canonical_or_none(path);
  if (!canonical) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*canonical, ec)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const bool allowed =
      std::find(files_.begin(), files_.end(), *canonical) != files_.end() ||
      std::any_of(folders_.begin(), folders_.end(), [&](const fs::path& f) { return path_within(*canonical, f); });
  if (!allowed) return std::nullopt;
  // Resolved now rather than when added: a withheld file is often created
  // later (the stored sign-in), and its folder may be reached through a link.
  const bool withheld = std::any_of(withheld_.begin(), withheld_.end(), [&](const fs::path& w) {
    std::error_code resolve_ec;
    fs::path resolved = fs::weakly_canonical(w, resolve_ec);
    // If resolving fails, the path as stored is used instead.
    if (resolve_ec) resolved = w;
    if (path_within(*canonical, resolved)) return true;
    std::error_code same_ec;
    // Catches the same file under another name, such as a hard link; a withheld path that does not
    // exist sets same_ec and matches nothing here.
    return fs::equivalent(*canonical, w, same_ec) && !same_ec;
  });
  if (withheld) return std::nullopt;
  return canonical;
}

std::vector<fs::path> default_scope_folders(const EnvReader& env) {
  std::vector<fs::path> folders;
  auto add = [&](const std::optional<fs::path>& p) {
    if (p) folders.push_back(*p);
  };
  add(home_dir(env));
  add(user_folder(UserFolder::kVideos, env));
  add(user_folder(UserFolder::kDownloads, env));
  add(user_folder(UserFolder::kDocuments, env));
  add(user_folder(UserFolder::kDesktop, env));
  // The temporary folder is always added; the others are added only when their location is known.
  folders.push_back(temp_dir(env));
  const auto data = data_home(env);
  const auto config = config_home(env);
  if (config) folders.push_back(*config / "com.korvinta.desktop");
  if (data) folders.push_back(*data / "com.korvinta.desktop");
  add(data);
  return folders;
}

std::string percent_encode_path(std::string_view path) {
  // Keeps unreserved characters and slashes, so "/a b" becomes "/a%20b".
  return common::percent_encode(path, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == '/';
  });
}

}  // namespace korvinta::platform

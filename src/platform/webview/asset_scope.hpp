// Which local files the page may load through asset URLs.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"

namespace korvinta::platform {

// Folders each allowed with everything below them, plus single files (a file
// the user picked in the open dialog), less what is withheld. Paths are
// canonicalised when added and when asked, so "..", symbolic links and
// "/home/u2" against "/home/u" never pass. Safe to use from several threads.
class AssetScope {
 public:
  void allow_folder(const std::filesystem::path& folder);
  void allow_file(const std::filesystem::path& file);
  // A file or folder (with everything below it) that is never served, though
  // it lies inside an allowed folder: the application's secrets. It need not
  // exist yet; it is resolved when asked, and a file is also recognised by
  // its identity (a hard link to it elsewhere is withheld too).
  void withhold(const std::filesystem::path& path);

  // The canonical file for an absolute path, when it lies inside the scope and
  // is a regular file.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> withheld_;
};

// The folders the page may read from: the home folder, Videos, Downloads,
// Documents, Desktop, the temporary folder, the application's own data and
// configuration folders and the data home that holds the back end's folder.
std::vector<std::filesystem::path> default_scope_folders(const EnvReader& env = process_env());

// True when `path` is `folder` itself or lies below it, comparing whole
// components of two canonical paths.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Each byte outside the unreserved set and "/" becomes %XX.
std::string percent_encode_path(std::string_view path);

}  // namespace korvinta::platform

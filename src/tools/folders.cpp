/*
 * Works out the back end's folder paths from the environment and creates the folders that must
 * exist. app_data_dir is the root the other paths hang from. ensure_app_data_dir and work_dir
 * create their folders on demand, tools_dir only names a path, and default_output_dir tries to
 * create its folder but returns the path either way.
 */
#include "tools/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/system_error.hpp"

namespace korvinta::tools {
namespace fs = std::filesystem;

fs::path app_data_dir(const platform::EnvReader& env) {
  const auto base = platform::data_home(env);
  return (base ? *base : platform::temp_dir(env)) / "korvinta";
}

std::expected<fs::path, std::string> ensure_app_data_dir(const platform::EnvReader& env) {
  const fs::path dir = app_data_dir(env);
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // Parents come from create_directories, but the last folder is made with mkdir so that it gets
  // mode 0700, less the umask. An existing entry is accepted here and then checked to be a
  // directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(common::system_error_text(errno));
  if (!fs::is_directory(dir, ec)) return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
  return dir;
}

std::expected<fs::path, std::string> work_dir(const platform::EnvReader& env) {
  auto fail = [](const std::string& why) { return std::unexpected("无法创建临时目录：" + why); };
  auto base = ensure_app_data_dir(env);
  if (!base) return fail(base.error());
  const fs::path dir = *base / "work";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return dir;
}

fs::path tools_dir(const platform::EnvReader& env) { return app_data_dir(env) / "tools"; }

fs::path default_output_dir(const platform::EnvReader& env) {
  auto base = platform::user_folder(platform::UserFolder::kVideos, env);
  if (!base) base = platform::user_folder(platform::UserFolder::kDownloads, env);
  const fs::path dir = (base ? *base : platform::temp_dir(env)) / "Korvinta";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace korvinta::tools

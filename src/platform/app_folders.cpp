/*
 * Works out, checks and creates the back end's folders under the data home. A folder is checked
 * with check_private_folder before it is answered. The ensure_ calls create with mkdir mode 0700
 * and check again afterwards, because an EEXIST from mkdir may name a folder someone else made.
 * work_dir chains the data folder, "work" and the output ledger's own_folder, so this run's folder
 * is recorded for removal after the run. default_output_dir never fails.
 */
#include "platform/app_folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/system_error.hpp"
#include "common/text.hpp"
#include "process/left_outputs.hpp"

namespace korvinta::platform {
namespace fs = std::filesystem;

std::string unsafe_folder_text(const fs::path& folder) {
  return fmt::format("目录 {} 属于其他用户或其他用户可以写入，为安全起见不会使用它。请检查它的所有者和权限。",
                     common::sanitize_utf8(folder.string()));
}

std::expected<void, std::string> check_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // A missing folder is accepted, so the path can be answered before it is created.
    if (errno == ENOENT) return {};
    return std::unexpected(common::system_error_text(errno));
  }
  // Group-writable counts as well: a group can hold other users.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(unsafe_folder_text(folder));
  }
  return {};
}

std::expected<fs::path, std::string> app_data_dir(const platform::EnvReader& env) {
  const auto base = platform::data_home(env);
  if (!base) return std::unexpected(std::string(kNoDataFolderText));
  fs::path dir = *base / "korvinta";
  if (auto trusted = check_private_folder(dir); !trusted) return std::unexpected(std::move(trusted.error()));
  return dir;
}

std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  // EEXIST is let through because the folder already there is checked below; the umask can only
  // clear bits of 0700.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(common::system_error_text(errno));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(std::make_error_code(std::errc::not_a_directory).message());
  // Checked again: the folder may have appeared between the look and the mkdir.
  return check_private_folder(folder);
}

std::expected<fs::path, std::string> ensure_app_data_dir(const platform::EnvReader& env) {
  auto dir = app_data_dir(env);
  if (!dir) return dir;
  std::error_code ec;
  // Only the parents come from create_directories; the data folder itself is made by
  // make_private_folder so it gets mode 0700.
  if (dir->has_parent_path()) fs::create_directories(dir->parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto made = make_private_folder(*dir); !made) return std::unexpected(std::move(made.error()));
  return dir;
}

std::expected<fs::path, std::string> work_dir(const platform::EnvReader& env) {
  auto fail = [](const std::string& why) { return std::unexpected("无法创建临时目录：" + why); };
  auto base = ensure_app_data_dir(env);
  if (!base) return fail(base.error());
  const fs::path dir = *base / "work";
  std::error_code ec;
  // "work" is made with the default mode; this run's folder inside it comes from own_folder.
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // Every job keeps its work files in a folder of this run: whatever a crash
  // leaves there goes with the folder at the next start.
  const auto ledger = output_ledger(env);
  if (!ledger) return fail(ledger.error());
  // own_folder gives the same folder on every call of this process.
  auto run_folder = ledger->own_folder(dir);
  if (!run_folder) return fail(run_folder.error());
  return run_folder;
}

std::expected<fs::path, std::string> app_subfolder(std::string_view name, const platform::EnvReader& env) {
  auto base = app_data_dir(env);
  if (!base) return base;
  fs::path dir = *base / name;
  if (auto trusted = check_private_folder(dir); !trusted) return std::unexpected(std::move(trusted.error()));
  return dir;
}

std::expected<fs::path, std::string> ensure_app_subfolder(std::string_view name, const platform::EnvReader& env) {
  // The data folder is made first, so the check of the subfolder's parent meets a folder that
  // exists.
  if (auto base = ensure_app_data_dir(env); !base) return base;
  auto dir = app_subfolder(name, env);
  if (!dir) return dir;
  if (auto made = make_private_folder(*dir); !made) return std::unexpected(std::move(made.error()));
  return dir;
}

std::expected<files::OutputLedger, std::string> output_ledger(const platform::EnvReader& env) {
  auto base = ensure_app_data_dir(env);
  if (!base) return std::unexpected(std::move(base.error()));
  // The ledger belongs to process::current_ledger_owner(), so entries are told apart by the run
  // that wrote them.
  return files::OutputLedger(*base / "temporary-outputs", process::current_ledger_owner());
}

// The folder is only checked, never created.
std::expected<fs::path, std::string> tools_dir(const platform::EnvReader& env) { return app_subfolder("tools", env); }

std::expected<fs::path, std::string> kept_outputs_dir(const platform::EnvReader& env) {
  return ensure_app_subfolder("kept", env);
}

fs::path default_output_dir(const platform::EnvReader& env) {
  auto base = platform::user_folder(platform::UserFolder::kVideos, env);
  if (!base) base = platform::user_folder(platform::UserFolder::kDownloads, env);
  // Falls back from Videos to Downloads to the temporary folder. A creation failure is ignored and
  // the path is answered anyway.
  const fs::path dir = (base ? *base : platform::temp_dir(env)) / "Korvinta";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace korvinta::platform

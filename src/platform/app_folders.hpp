// The back end's own folders: the application data folder, the work folder
// for jobs' temporary files, the tools folder the installer fills, and the
// default output folder. Nothing is cached: every call works the path out
// again.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/output_ledger.hpp"
#include "platform/folders.hpp"

namespace korvinta::platform {

// "korvinta" under the XDG data home; not created here. Never a shared
// temporary folder: with no home folder known there is none, and a folder
// that exists but another user owns or others may write is refused, so
// nothing is ever read from or run out of it. Errors: kNoDataFolderText,
// unsafe_folder_text().
std::expected<std::filesystem::path, std::string> app_data_dir(
    const platform::EnvReader& env = platform::process_env());

// Creates the application data folder (mode 0700) with any missing parent
// and checks it as app_data_dir() does; other errors are the system's
// description.
std::expected<std::filesystem::path, std::string> ensure_app_data_dir(
    const platform::EnvReader& env = platform::process_env());

inline constexpr std::string_view kNoDataFolderText = "无法确定应用数据目录：找不到当前用户的主目录";

// The refusal of a folder that another user owns or others may write.
std::string unsafe_folder_text(const std::filesystem::path& folder);

// Whether an existing folder may be trusted: owned by this user, writable by
// no one else. A missing folder is fine (it is made private when created).
std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder);

// Makes `folder` (its parent exists) with mode 0700 unless it is there, then
// checks it as check_private_folder() does; a file in its place is refused.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// This run's own work folder: a private folder of its own (a temporary name)
// inside "work" in the application data folder, the same on every call of
// this process while it stands. It is written down in the output ledger as
// this run's, so once the run is gone (ended or crashed) the next start
// removes it with whatever a job kept in it, and never while the run goes
// on. Created with "work" when missing; fails with "无法创建临时目录：{}".
std::expected<std::filesystem::path, std::string> work_dir(const platform::EnvReader& env = platform::process_env());

// The folder `name` in the application data folder, checked as the data
// folder is (programs are run from these folders); not created here.
std::expected<std::filesystem::path, std::string> app_subfolder(
    std::string_view name, const platform::EnvReader& env = platform::process_env());

// The same folder, made private (mode 0700, whatever the umask says) with
// the data folder when missing.
std::expected<std::filesystem::path, std::string> ensure_app_subfolder(
    std::string_view name, const platform::EnvReader& env = platform::process_env());

// This process's output ledger: "temporary-outputs" in the application data
// folder, which is made when missing.
std::expected<files::OutputLedger, std::string> output_ledger(const platform::EnvReader& env = platform::process_env());

// "tools" in the application data folder, checked as the data folder is;
// not created here.
std::expected<std::filesystem::path, std::string> tools_dir(const platform::EnvReader& env = platform::process_env());

// "kept" in the application data folder, made when missing: where a job's
// finished output goes when its own folder refused it (read-only, gone), so
// the work is never lost and the user can save it elsewhere. Unlike the
// work folder, nothing here is removed by a later start.
std::expected<std::filesystem::path, std::string> kept_outputs_dir(
    const platform::EnvReader& env = platform::process_env());

// "Korvinta" in the Videos folder, else in Downloads, else in the temporary
// folder; created when possible, answered all the same.
std::filesystem::path default_output_dir(const platform::EnvReader& env = platform::process_env());

}  // namespace korvinta::platform

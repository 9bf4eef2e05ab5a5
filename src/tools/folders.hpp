// The back end's own folders: the application data folder, the work folder
// for jobs' temporary files, the tools folder the installer fills, and the
// default output folder. Nothing is cached: every call works the path out
// again.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/folders.hpp"

namespace korvinta::tools {

// "korvinta" under the XDG data home, else under the temporary folder. Not
// created here.
std::filesystem::path app_data_dir(const platform::EnvReader& env = platform::process_env());

// Creates the application data folder (mode 0700) with any missing parent;
// the error is the system's description.
std::expected<std::filesystem::path, std::string> ensure_app_data_dir(
    const platform::EnvReader& env = platform::process_env());

// "work" in the application data folder, created on every call; fails with
// "无法创建临时目录：{}".
std::expected<std::filesystem::path, std::string> work_dir(const platform::EnvReader& env = platform::process_env());

// "tools" in the application data folder; not created here.
std::filesystem::path tools_dir(const platform::EnvReader& env = platform::process_env());

// "Korvinta" in the Videos folder, else in Downloads, else in the temporary
// folder; created when possible, answered all the same.
std::filesystem::path default_output_dir(const platform::EnvReader& env = platform::process_env());

}  // namespace korvinta::tools

// The voice environment: one folder ("omnivoice" under the application data
// folder) holding uv, uv's Python, the virtual environment with PyTorch and
// OmniVoice, the model cache and the user's voice samples; the marker
// "installed.json" that records a finished installation; and the process
// environment every uv and Python child of the voice features receives.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "process/runner.hpp"

namespace korvinta::omnivoice {

// The progress phase of every voice job.
inline constexpr std::string_view kPhase = "omnivoice";
inline constexpr std::string_view kMarkerName = "installed.json";

// Sends a voice job's progress under its phase.
void progress(const AppHandle& app, std::optional<double> percent, std::string_view message);

// What "installed.json" records.
struct InstallMarker {
  std::string device;    // "cuda" or "cpu", as the device probe reported it
  std::string endpoint;  // the model hub source that last served the model; "" for the official hub
};

struct OmnivoiceStatus {
  bool installed = false;
  std::string device;  // "" without a marker
  std::string home;
  bool separator = false;             // the voice separator is installed (separator.hpp)
  std::uint64_t separator_bytes = 0;  // what installing it downloads (its model)
};

// app_data_dir()/omnivoice, whether or not it exists; the refusal of it or
// of the data folder when it is not safe to use.
std::expected<std::filesystem::path, std::string> voice_home();
// The same, made private when missing.
std::expected<std::filesystem::path, std::string> ensure_voice_home();

// home/venv/bin/python when it resolves to a regular file (a symbolic link to
// one counts; a folder, a missing entry or an unreadable one does not).
std::optional<std::filesystem::path> venv_python_path(const std::filesystem::path& home);

// Reads the marker text: an object {device, endpoint?} (unknown keys skipped)
// or an array [device] / [device, endpoint], with JSON blanks around it.
// Anything else, a key given twice or a value that is no string reads as no
// marker.
std::optional<InstallMarker> parse_install_marker(std::string_view text);
std::string render_install_marker(const InstallMarker& marker);

// The marker of `home`, read afresh; never an error.
std::optional<InstallMarker> read_install_marker(const std::filesystem::path& home);
// Replaces "installed.json" whole; "无法记录安装结果：{}" on failure.
std::expected<void, std::string> write_install_marker(const std::filesystem::path& home, std::string_view device,
                                                      std::string_view endpoint);

// Removes "installed.json" (a missing one is no error); "无法记录安装结果：{}"
// when it stays.
std::expected<void, std::string> remove_install_marker(const std::filesystem::path& home);

// Adds the voice environment's variables to `command` (on top of what it
// inherits; nothing is removed): uv's folders and link mode, Python's UTF-8
// and unbuffered output, the model hub's folders, the marker's https endpoint
// and, when given, the proxy in five variables. The child also runs in the
// voice folder, so nothing is picked up from whatever folder the application
// was started in.
void configure_python_env(process::Command& command, const std::filesystem::path& home,
                          const std::optional<std::string>& proxy);

OmnivoiceStatus omnivoice_status_of(const std::filesystem::path& home);

// The voice folder and its interpreter, when the environment is installed;
// else "请先安装 OmniVoice" (or the refusal of the folder).
struct InstalledEnvironment {
  std::filesystem::path home;
  std::filesystem::path interpreter;
};
std::expected<InstalledEnvironment, std::string> installed_environment();
// The status of voice_home(); reads only local files, never fails.
OmnivoiceStatus omnivoice_status();
commands::Record to_json(const OmnivoiceStatus& status);

}  // namespace korvinta::omnivoice

// The user's known folders, in XDG terms: the data home and the user folders
// of ~/.config/user-dirs.dirs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvinta::platform {

// Reads one environment variable; injectable so tests can move the folders.
using EnvReader = std::function<std::optional<std::string>(const char*)>;
EnvReader process_env();

enum class UserFolder { kDesktop, kDocuments, kDownloads, kVideos };

// $HOME, else the password database's home; nothing when neither is known.
std::optional<std::filesystem::path> home_dir(const EnvReader& env = process_env());
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> data_home(const EnvReader& env = process_env());
// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::optional<std::filesystem::path> config_home(const EnvReader& env = process_env());
// The folder named in user-dirs.dirs (XDG_VIDEOS_DIR="$HOME/Videos" …), else
// its usual name under the home folder. The folder may not exist.
std::optional<std::filesystem::path> user_folder(UserFolder which, const EnvReader& env = process_env());
// $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_dir(const EnvReader& env = process_env());

// One value of a user-dirs.dirs text: the line KEY="…" with $HOME expanded.
std::optional<std::filesystem::path> parse_user_dirs(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home);

// Makes `folder` private to the user: every missing folder on its way is
// created with mode 0700 (whatever the umask), and the folder itself, when it
// was already there, loses every access of group and others. What is inside
// is then out of others' reach, whatever modes its files are later created
// with. The error is the system's description.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace korvinta::platform

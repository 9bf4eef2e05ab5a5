/*
 * Finds the user's folders from environment variables, read through an EnvReader so tests can
 * supply their own, and counts a value only when it is absolute. The home folder falls back on the
 * password database; the data and config homes fall back on fixed places under home. user_folder
 * chains home_dir, config_home and a read of user-dirs.dirs into parse_user_dirs, ending on an
 * English name under home. ensure_private_folder creates a folder's missing ancestors and strips
 * group and other access.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/lines.hpp"
#include "common/read_file.hpp"
#include "common/system_error.hpp"
#include "common/unique_fd.hpp"

namespace korvinta::platform {
namespace fs = std::filesystem;

EnvReader process_env() {
  // getenv is called at each use, so later changes to the environment are seen.
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

namespace {

std::optional<fs::path> absolute_env(const EnvReader& env, const char* name) {
  auto value = env(name);
  // An empty or relative value counts as unset: HOME=relative/dir falls through to the password
  // database.
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

}  // namespace

std::optional<fs::path> home_dir(const EnvReader& env) {
  if (auto home = absolute_env(env, "HOME")) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // A 16 KiB buffer holds the entry's strings; if it is too small, getpwuid_r fails and the home
  // stays unknown. A relative pw_dir is rejected like a relative $HOME.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> data_home(const EnvReader& env) {
  if (auto dir = absolute_env(env, "XDG_DATA_HOME")) return dir;
  if (auto home = home_dir(env)) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> config_home(const EnvReader& env) {
  if (auto dir = absolute_env(env, "XDG_CONFIG_HOME")) return dir;
  if (auto home = home_dir(env)) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> parse_user_dirs(std::string_view text, std::string_view key, const fs::path& home) {
  std::optional<fs::path> found;
  // Every line is scanned and found is overwritten each time, so the last valid line for a key
  // wins.
  for (const std::string_view line : common::lines(text)) {
    if (!line.starts_with(key)) continue;
    std::string_view rest = line;
    rest.remove_prefix(key.size());
    // A line that only starts with the key, such as XDG_DESKTOP_DIR2="…" when the key is
    // XDG_DESKTOP_DIR, fails here because the next character is not '='.
    if (rest.size() < 3 || rest[0] != '=' || rest[1] != '"') continue;
    rest.remove_prefix(2);
    const auto close = rest.find('"');
    if (close == std::string_view::npos) continue;
    std::string value(rest.substr(0, close));
    if (value.rfind("$HOME", 0) == 0) {
      // With home /home/a, "$HOME/Videos" becomes "/home/a/Videos"; substr(5) keeps the slash.
      value = home.string() + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    // "$HOME/" alone means the home folder itself, which XDG calls "disabled".
    fs::path path = fs::path(value).lexically_normal();
    // "$HOME/" normalises to "/home/a/", which equals home / "" rather than home, hence both
    // tests.
    if (path == home || path == home / "") continue;
    found = path;
  }
  return found;
}

std::optional<fs::path> user_folder(UserFolder which, const EnvReader& env) {
  const auto home = home_dir(env);
  if (!home) return std::nullopt;
  const char* key = nullptr;
  const char* fallback = nullptr;
  switch (which) {
    case UserFolder::kDesktop:
      key = "XDG_DESKTOP_DIR";
      fallback = "Desktop";
      break;
    case UserFolder::kDocuments:
      key = "XDG_DOCUMENTS_DIR";
      fallback = "Documents";
      break;
    case UserFolder::kDownloads:
      key = "XDG_DOWNLOAD_DIR";
      fallback = "Downloads";
      break;
    case UserFolder::kVideos:
      key = "XDG_VIDEOS_DIR";
      fallback = "Videos";
      break;
  }
  // If the config home is unknown, the file cannot be read, or it has no usable line for the key,
  // the fallback is used, for example /home/a/Downloads.
  if (auto config = config_home(env)) {
    constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;
    if (auto text = common::read_small_file(*config / "user-dirs.dirs", kMaxUserDirsBytes)) {
      if (auto path = parse_user_dirs(*text, key, *home)) return path;
    }
  }
  return *home / fallback;
}

fs::path temp_dir(const EnvReader& env) {
  if (auto dir = absolute_env(env, "TMPDIR")) return *dir;
  return "/tmp";
}

std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
  if (!folder.is_absolute()) return std::unexpected(std::string("not an absolute path"));
  fs::path prefix;
  // For /a/b the parts are "/", "a" and "b"; the root is skipped, then /a and /a/b are made. A
  // trailing slash gives an empty last part, which is skipped too.
  for (const auto& part : folder.lexically_normal()) {
    prefix /= part;
    if (part.empty() || prefix == prefix.root_path()) continue;
    // Existing folders along the way are accepted through EEXIST and keep their modes; only
    // folders made here are set to 0700.
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      // mkdir's mode passed through the umask, which may have taken more.
      if (::chmod(prefix.c_str(), 0700) != 0) return std::unexpected(common::system_error_text(errno));
    } else if (errno != EEXIST) {
      return std::unexpected(common::system_error_text(errno));
    }
  }
  // The folder itself may have been made by an earlier version, open to all.
  common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(common::system_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(common::system_error_text(errno));
  // Only a folder owned by this user is changed. 0755 becomes 0700; special bits are dropped too.
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    if (::fchmod(fd.get(), info.st_mode & 0700) != 0) return std::unexpected(common::system_error_text(errno));
  }
  return {};
}

}  // namespace korvinta::platform

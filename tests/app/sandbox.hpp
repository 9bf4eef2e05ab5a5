// A home of its own for tests that drive the application's real command
// table: HOME, the XDG folders and TMPDIR inside a fresh folder, a PATH that
// holds only the programs given, every outside service and download address
// at a loopback port that refuses connections, no proxy from the
// environment, no session bus, and an opener that does nothing. The account
// client reads its settings once, so a test program makes one sandbox,
// before the command table.
//
// Every process the application starts inherits a token in its environment:
// `stray_processes` finds them wherever they ended up (reparented to init,
// in a session of their own).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/unique_fd.hpp"
#include "support/proc_files.hpp"

namespace korvinta::app::testing {

namespace fs = std::filesystem;

class CommandSandbox {
 public:
  // `programs`: the name on PATH and the program it runs.
  explicit CommandSandbox(const std::vector<std::pair<std::string, fs::path>>& programs) {
    std::string pattern = (fs::temp_directory_path() / "korvinta-commands-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    root_ = pattern;
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    for (const char* dir : {".local/share", ".config", ".cache", "tmp", "Videos", "Downloads"}) {
      fs::create_directories(home_ / dir);
    }
    fs::create_directories(bin_);
    for (const auto& [name, target] : programs) fs::create_symlink(target, bin_ / name);

    // Bound and never listening: a connection to it is refused at once, and
    // no other program can take the port while the sandbox holds it.
    refusing_ = common::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!refusing_ || ::bind(refusing_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(refusing_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "refusing port");
    }
    port_ = ntohs(address.sin_port);

    std::random_device random;
    token_ = std::to_string(random()) + std::to_string(random());

    set("HOME", (home_).string());
    set("XDG_DATA_HOME", (home_ / ".local/share").string());
    set("XDG_CONFIG_HOME", (home_ / ".config").string());
    set("XDG_CACHE_HOME", (home_ / ".cache").string());
    set("XDG_STATE_HOME", (home_ / ".local/state").string());
    set("TMPDIR", (home_ / "tmp").string());
    set("PATH", (bin_).string());
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "ftp_proxy", "FTP_PROXY", "no_proxy", "NO_PROXY", "DISPLAY", "WAYLAND_DISPLAY"}) {
      ::unsetenv(name);
    }
    set("KORVINTA_TEST_ACCOUNT_BASE_URL", refusing_url(""));
    set("KORVINTA_TEST_PROXY_CHECK_URL", refusing_url("/generate_204"));
    set("KORVINTA_TEST_SITE_HOSTS", "127.0.0.1");
    for (const char* name : {"YTDLP", "FFMPEG", "FFMPEG_2", "WHISPER", "WHISPER_RELEASE", "MODEL", "MODEL_MIRROR", "UV",
                             "HUB", "HUB_MIRROR"}) {
      set(std::string("KORVINTA_TEST_URL_") + name, refusing_url(std::string("/") + name));
    }
    set("KORVINTA_TEST_OPENER", "/bin/true");
    set(kTokenName, token_);
  }

  ~CommandSandbox() {
    // Folders a test made read-only must be writable to be removed.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(root_.c_str(), 0700);
    fs::remove_all(root_, ec);
  }
  CommandSandbox(const CommandSandbox&) = delete;
  CommandSandbox& operator=(const CommandSandbox&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& home() const { return home_; }
  const fs::path& bin() const { return bin_; }
  // The user's real home folder, as the system names it (not by HOME).
  static fs::path real_home_folder() {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
    return {};
  }
  std::uint16_t refusing_port() const { return port_; }
  std::string refusing_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Processes other than this one that carry the sandbox's token: what the
  // application started and did not end. Zombies carry nothing.
  std::vector<pid_t> stray_processes() const {
    const std::string needle = std::string(kTokenName) + "=" + token_;
    auto found = korvinta::testing::processes_where("environ", [&](const std::string& environ) {
      for (size_t at = 0; at < environ.size();) {
        const size_t end = std::min(environ.find('\0', at), environ.size());
        if (environ.compare(at, end - at, needle) == 0) return true;
        at = end + 1;
      }
      return false;
    });
    std::erase(found, ::getpid());
    return found;
  }

 private:
  static constexpr const char* kTokenName = "KORVINTA_SANDBOX_TOKEN";

  static void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

  fs::path root_;
  fs::path home_;
  fs::path bin_;
  common::UniqueFd refusing_;
  std::uint16_t port_ = 0;
  std::string token_;
};

// What a folder tree holds: every entry's type, size, mode and change time,
// by path. Two looks compare equal when nothing in the tree was written.
struct TreeLook {
  struct Mark {
    fs::file_type type;
    std::uintmax_t size;
    unsigned mode;
    std::int64_t changed_ns;
    bool operator==(const Mark&) const = default;
  };
  std::map<std::string, Mark> entries;
  bool operator==(const TreeLook&) const = default;

  // `depth` 0 looks at the folder's own entries only.
  static TreeLook of(const fs::path& folder, int depth = 64) {
    TreeLook look;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() >= depth) it.disable_recursion_pending();
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      look.entries[it->path().string()] =
          Mark{it->symlink_status(ec).type(), static_cast<std::uintmax_t>(st.st_size),
               static_cast<unsigned>(st.st_mode), st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    }
    return look;
  }

  // The paths that differ between two looks, for a failure message.
  static std::vector<std::string> changes(const TreeLook& before, const TreeLook& after) {
    std::vector<std::string> changed;
    for (const auto& [path, mark] : after.entries) {
      const auto it = before.entries.find(path);
      if (it == before.entries.end()) {
        changed.push_back("+ " + path);
      } else if (!(it->second == mark)) {
        changed.push_back("~ " + path);
      }
    }
    for (const auto& [path, mark] : before.entries) {
      if (!after.entries.contains(path)) changed.push_back("- " + path);
    }
    return changed;
  }
};

}  // namespace korvinta::app::testing

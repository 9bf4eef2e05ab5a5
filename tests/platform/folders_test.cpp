#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace korvinta::platform {
namespace {

TEST(UserDirs, ReadsTheNamedFolder) {
  const std::string text =
      "# comment\n"
      "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/Movies\"\n"
      "XDG_DOWNLOAD_DIR=\"/mnt/dl\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_DOCUMENTS_DIR=relative\n";
  EXPECT_EQ(parse_user_dirs(text, "XDG_VIDEOS_DIR", "/home/u"), std::filesystem::path("/home/u/Movies"));
  EXPECT_EQ(parse_user_dirs(text, "XDG_DESKTOP_DIR", "/home/u"), std::filesystem::path("/home/u/桌面"));
  EXPECT_EQ(parse_user_dirs(text, "XDG_DOWNLOAD_DIR", "/home/u"), std::filesystem::path("/mnt/dl"));
  EXPECT_FALSE(parse_user_dirs(text, "XDG_MUSIC_DIR", "/home/u"));      // the home folder itself: disabled
  EXPECT_FALSE(parse_user_dirs(text, "XDG_DOCUMENTS_DIR", "/home/u"));  // not quoted
  EXPECT_FALSE(parse_user_dirs(text, "XDG_VIDEOS", "/home/u"));         // a prefix of a key is no key
}

TEST(KnownFolders, FollowTheEnvironment) {
  const EnvReader env = [](const char* name) -> std::optional<std::string> {
    const std::string n = name;
    if (n == "HOME") return "/home/u";
    if (n == "XDG_DATA_HOME") return "relative/ignored";
    if (n == "XDG_CONFIG_HOME") return "/nonexistent-config";
    return std::nullopt;
  };
  EXPECT_EQ(home_dir(env), std::filesystem::path("/home/u"));
  EXPECT_EQ(data_home(env), std::filesystem::path("/home/u/.local/share"));
  EXPECT_EQ(user_folder(UserFolder::kVideos, env), std::filesystem::path("/home/u/Videos"));
  EXPECT_EQ(temp_dir(env), std::filesystem::path("/tmp"));
}

// The web view's folders (its local storage holds the proxy text, which may
// carry a password) were once created 0755 with files 0644 inside.
TEST(PrivateFolder, IsCreatedAndKeptOutOfOthersReach) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("korvinta-private-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const auto mode = [](const fs::path& p) {
    struct stat info {};
    return ::stat(p.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
  };
  const mode_t old_mask = ::umask(022);

  // Missing: the folder and every missing parent, 0700.
  ASSERT_TRUE(ensure_private_folder(root / "share/app.id/webview").has_value());
  for (const char* made : {"share", "share/app.id", "share/app.id/webview"}) EXPECT_EQ(mode(root / made), 0700) << made;

  // Already there, made by an earlier start: the folder itself loses group's
  // and others' access; a parent that was there is left as it was.
  fs::create_directories(root / "cache/app.id/webview");
  fs::permissions(root / "cache", fs::perms(0755));
  fs::permissions(root / "cache/app.id/webview", fs::perms(0775));
  ASSERT_TRUE(ensure_private_folder(root / "cache/app.id/webview").has_value());
  EXPECT_EQ(mode(root / "cache/app.id/webview"), 0700);
  EXPECT_EQ(mode(root / "cache"), 0755);

  // A file, or a link, in the folder's place is refused.
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(ensure_private_folder(root / "file").has_value());
  EXPECT_FALSE(ensure_private_folder(root / "file/webview").has_value());
  fs::create_directory_symlink(root / "share", root / "link");
  EXPECT_FALSE(ensure_private_folder(root / "link").has_value());
  EXPECT_FALSE(ensure_private_folder("relative/webview").has_value());

  ::umask(old_mask);
  fs::remove_all(root);
}

}  // namespace
}  // namespace korvinta::platform

#include "platform/folders.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvinta::platform

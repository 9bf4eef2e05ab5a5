#include "platform/webview/asset_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "common/percent.hpp"

namespace korvinta::platform {
namespace {
namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvinta-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"home/u/Videos", "home/u2", "outside"}) fs::create_directories(root_ / dir);
    for (const char* file : {"home/u/a.mp4", "home/u/Videos/b 字幕.mp4", "home/u2/c.mp4", "outside/d.mp4"}) {
      std::ofstream(root_ / file) << "x";
    }
    fs::create_symlink(root_ / "outside/d.mp4", root_ / "home/u/escape.mp4");
    fs::create_symlink(root_ / "home/u/a.mp4", root_ / "outside/into-home.mp4");
    scope_.allow_folder(root_ / "home/u");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  AssetScope scope_;
};

TEST_F(AssetScopeTest, AllowsOnlyRealFilesInsideTheFolders) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"home/u/a.mp4", true},
      {"home/u/Videos/b 字幕.mp4", true},
      {"home/u2/c.mp4", false},               // a sibling whose name starts the same
      {"outside/d.mp4", false},               // outside every folder
      {"home/u/../../outside/d.mp4", false},  // ".." leads out
      {"home/u/escape.mp4", false},           // a symbolic link that leads out
      {"outside/into-home.mp4", true},        // a link that leads in names a file inside
      {"home/u/Videos", false},               // a folder is never served
      {"home/u/missing.mp4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_.resolve(root_ / c.path).has_value(), c.allowed) << c.path;
  }
  EXPECT_FALSE(scope_.resolve("relative/a.mp4").has_value());
}

TEST_F(AssetScopeTest, APickedFileIsAllowedAloneNotItsFolder) {
  scope_.allow_file(root_ / "outside/d.mp4");
  EXPECT_TRUE(scope_.resolve(root_ / "outside/d.mp4").has_value());
  std::ofstream(root_ / "outside/e.mp4") << "x";
  EXPECT_FALSE(scope_.resolve(root_ / "outside/e.mp4").has_value());
}

// The data folder lies inside the scope (the home folder and the data home
// are allowed), and once any holder of the token could read the stored
// sign-in from it. Withheld paths are refused however they are reached, and
// whether or not they existed when they were withheld.
TEST_F(AssetScopeTest, WithheldFilesAndFoldersAreNeverServed) {
  fs::create_directories(root_ / "home/u/data/korvinta");
  fs::create_directories(root_ / "home/u/data/webview/localstorage");
  std::ofstream(root_ / "home/u/data/korvinta/config.json") << "{}";
  std::ofstream(root_ / "home/u/data/webview/localstorage/app.sqlite3") << "proxy";
  scope_.withhold(root_ / "home/u/data/korvinta/account.json");  // not there yet
  scope_.withhold(root_ / "home/u/data/webview");
  scope_.allow_file(root_ / "home/u/data/webview/localstorage/app.sqlite3");  // a pick does not undo it
  std::ofstream(root_ / "home/u/data/korvinta/account.json") << "token";
  fs::create_symlink(root_ / "home/u/data", root_ / "home/u/Videos/data-link");
  fs::create_hard_link(root_ / "home/u/data/korvinta/account.json", root_ / "home/u/Videos/copy.json");

  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"home/u/data/korvinta/account.json", false},
      {"home/u/data/korvinta/../korvinta/account.json", false},
      {"home/u/Videos/data-link/korvinta/account.json", false},  // through a link
      {"home/u/Videos/copy.json", false},                        // a hard link to it
      {"home/u/data/webview/localstorage/app.sqlite3", false},   // below a withheld folder
      {"home/u/data/korvinta/config.json", true},                // its neighbours are served
      {"home/u/a.mp4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_.resolve(root_ / c.path).has_value(), c.allowed) << c.path;
}

TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/home/u/a", "/home/u"));
  EXPECT_TRUE(path_within("/home/u", "/home/u"));
  EXPECT_TRUE(path_within("/home/u/a", "/home/u/"));
  EXPECT_FALSE(path_within("/home/u2/a", "/home/u"));
  EXPECT_FALSE(path_within("/home", "/home/u"));
  EXPECT_TRUE(path_within("/x", "/"));
}

TEST(PercentCoding, DecodesOnceAndRefusesMalformedEscapes) {
  EXPECT_EQ(common::percent_decode("/a%20b/%E5%AD%97"), "/a b/字");
  EXPECT_EQ(common::percent_decode("/%2e%2E/x"), "/../x");
  EXPECT_EQ(common::percent_decode("/%252e"), "/%2e");  // decoded once only
  for (const char* bad : {"%", "%2", "%zz", "/a%00b"}) EXPECT_FALSE(common::percent_decode(bad).has_value()) << bad;
  EXPECT_EQ(percent_encode_path("/a b/字%.mp4"), "/a%20b/%E5%AD%97%25.mp4");
  EXPECT_EQ(common::percent_decode(percent_encode_path("/x/#?&=+;")), "/x/#?&=+;");
}

TEST(DefaultScope, CoversHomeUserFoldersTempAndData) {
  const EnvReader env = [](const char* name) -> std::optional<std::string> {
    const std::string n = name;
    if (n == "HOME") return "/home/u";
    if (n == "XDG_DATA_HOME") return "/data";
    if (n == "XDG_CONFIG_HOME") return "/nowhere-config";
    return std::nullopt;
  };
  const auto folders = default_scope_folders(env);
  for (const char* expected : {"/home/u", "/home/u/Videos", "/home/u/Downloads", "/home/u/Documents", "/home/u/Desktop",
                               "/tmp", "/data", "/data/com.korvinta.desktop"}) {
    EXPECT_NE(std::find(folders.begin(), folders.end(), fs::path(expected)), folders.end()) << expected;
  }
}

}  // namespace
}  // namespace korvinta::platform

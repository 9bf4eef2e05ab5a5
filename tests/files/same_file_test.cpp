/*
 * Tests `same_file`. Every spelling that `FileSpellings` makes of an existing file matches it in
 * both argument orders, other files do not, and no file is created while comparing. Paths that do
 * not exist are compared by the name they would resolve to, and relative paths are taken from the
 * current folder.
 */
#include "files/same_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/file_spellings.hpp"

namespace korvinta::files {
namespace {
namespace fs = std::filesystem;

// Each test gets a fresh per-process root, so parallel runs do not share trees.
class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvinta-same-file-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(SameFileTest, EverySpellingOfTheFileIsItAndNoOtherIs) {
  const testing::FileSpellings spellings(root_ / "tree");
  const fs::path file = spellings.make_file("src.mp4", "video");
  for (const auto& s : spellings.same("src.mp4")) {
    EXPECT_TRUE(same_file(file, s.path)) << s.path;
    EXPECT_TRUE(same_file(s.path, file)) << s.path;
  }
  for (const auto& other : spellings.other("src.mp4")) EXPECT_FALSE(same_file(file, other)) << other;
  EXPECT_FALSE(fs::exists(spellings.v() / "missing")) << "nothing is made while comparing";
}

TEST_F(SameFileTest, PathsThatDoNotExistCompareByWhatTheyWouldName) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/nowhere/a/b.mp4", "/nowhere\\a\\\\b.mp4/", true}, {"/nowhere/./a/b.mp4", "/nowhere/a/b.mp4", true},
      {"/nowhere/x/../a/b.mp4", "/nowhere/a/b.mp4", true}, {"/nowhere/a/b.mp4", "/nowhere/a/B.mp4", false},
      {"/nowhere/a/b.mp4", "/nowhere/a/b.mp4.mp4", false}, {"/nowhere/a/../../b.mp4", "/nowhere/b.mp4", false},
      {"/../nowhere/b.mp4", "/nowhere/b.mp4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(SameFileTest, RelativePathsAreTakenFromTheCurrentFolder) {
  std::ofstream(root_ / "v.mp4") << "x";
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  const bool relative = same_file("v.mp4", root_ / "v.mp4");
  // `new` does not exist, yet `new/..` still folds back to the current folder.
  const bool relative_missing = same_file("new/../v.mp4", root_ / "v.mp4");
  const bool other = same_file("nowhere/a", "/nowhere/a");
  // The working folder is restored before any check, so a failing expectation cannot leave later
  // tests running inside `root_`.
  fs::current_path(before);
  EXPECT_TRUE(relative);
  EXPECT_TRUE(relative_missing);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace korvinta::files

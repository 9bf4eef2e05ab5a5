#include "platform/app_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_programs.hpp"

namespace korvinta::platform {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

class WorkFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.vars = {{"HOME", dir_.path().string()}, {"XDG_DATA_HOME", data_.string()}}; }
  testing::TempDir dir_{"app-folders"};
  fs::path data_ = dir_.path() / "data";
  testing::FakeEnv env_;
};

// A folder of this run's own in "work", written down as this run's: the
// next start removes it once the run is gone.
TEST_F(WorkFolderTest, IsMadeOnEveryCall) {
  const auto first = platform::work_dir(env_.reader());
  const auto second = platform::work_dir(env_.reader());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->parent_path(), data_ / "korvinta" / "work");
  EXPECT_TRUE(files::is_temporary_name(first->filename().native(), files::LedgerKind::kFolder)) << *first;
  EXPECT_EQ(second, first);
  EXPECT_TRUE(fs::is_directory(*first));
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto ledger = platform::output_ledger(env_.reader());
  ASSERT_TRUE(ledger.has_value());
  const auto entries = ledger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, *first);
  EXPECT_EQ(entries[0].owner, ledger->self());

  // Removed (by hand, or by a start that took this run for gone), it is made again.
  fs::remove_all(*first);
  const auto third = platform::work_dir(env_.reader());
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(*third, *first);
  EXPECT_TRUE(fs::is_directory(*third));
  EXPECT_EQ(platform::output_ledger(env_.reader())->entries().size(), 1u) << "the gone folder's entry is struck off";

  write_file(dir_.path() / "blocked", "a file where a folder should be");
  testing::FakeEnv blocked;
  blocked.vars = {{"XDG_DATA_HOME", (dir_.path() / "blocked").string()}};
  EXPECT_TRUE(platform::work_dir(blocked.reader()).error().starts_with("无法创建临时目录："));
}

// A folder where the ledger belongs (made by hand, or by another program)
// would refuse every job its work folder: it goes aside with what it holds,
// and the work folder is made and written down as ever.
TEST_F(WorkFolderTest, AFolderInTheLedgersPlaceStopsNoJob) {
  const fs::path ledger_name = data_ / "korvinta" / "temporary-outputs";
  fs::create_directories(ledger_name / "inside");
  fs::permissions(data_ / "korvinta", fs::perms::owner_all);
  const auto work = platform::work_dir(env_.reader());
  ASSERT_TRUE(work.has_value()) << work.error();
  EXPECT_TRUE(fs::is_directory(*work));
  EXPECT_TRUE(fs::is_directory(ledger_name.native() + ".unusable/inside")) << "kept, with what it holds";
  const auto ledger = platform::output_ledger(env_.reader());
  ASSERT_TRUE(ledger.has_value());
  const auto entries = ledger->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, *work);
}

// The recogniser and the voice environment run programs out of their own
// folders in the data folder: those are checked the same way.
TEST(AppDataFolder, RefusesAProgramFolderOthersCanChange) {
  struct Case {
    const char* folder;
    unsigned mode;  // 0: not there
    bool refused;
  };
  const Case cases[] = {
      {"whisper", 0777, true}, {"omnivoice", 0770, true}, {"whisper", 0755, false}, {"omnivoice", 0, false}};
  for (const auto& c : cases) {
    testing::TempDir dir("unsafe-sub");
    const fs::path data = dir.path() / "data";
    fs::create_directories(data / "korvinta");
    fs::permissions(data / "korvinta", fs::perms::owner_all);
    const fs::path folder = data / "korvinta" / c.folder;
    if (c.mode != 0) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), c.mode);
    }
    testing::FakeEnv env;
    env.vars = {{"HOME", dir.path().string()}, {"XDG_DATA_HOME", data.string()}};
    const auto found = platform::app_subfolder(c.folder, env.reader());
    if (c.refused) {
      EXPECT_EQ(found.error(), platform::unsafe_folder_text(folder)) << c.folder << " " << c.mode;
    } else {
      EXPECT_EQ(found.value(), folder) << c.folder << " " << c.mode;
    }
  }
}

TEST(AppDataFolder, MakesAPrivateFolderAndRefusesAFileInItsPlace) {
  testing::TempDir dir("private");
  const fs::path folder = dir.path() / "tools";
  ASSERT_TRUE(platform::make_private_folder(folder).has_value());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(platform::make_private_folder(folder).has_value());  // already there

  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(platform::make_private_folder(file).error(), std::make_error_code(std::errc::not_a_directory).message());
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(platform::make_private_folder(folder).error(), platform::unsafe_folder_text(folder));
}

// Made by the application itself, a program folder is private whatever the
// umask says, so it is never refused afterwards.
TEST(AppDataFolder, AProgramFolderItMakesIsPrivateUnderAnOpenUmask) {
  testing::TempDir dir("umask");
  testing::FakeEnv env;
  env.vars = {{"HOME", dir.path().string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}};
  const mode_t before = ::umask(0002);
  const auto made = platform::ensure_app_subfolder("whisper", env.reader());
  ::umask(before);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, dir.path() / "data" / "korvinta" / "whisper");
  EXPECT_EQ(fs::status(*made).permissions(), fs::perms::owner_all);
  EXPECT_EQ(platform::app_subfolder("whisper", env.reader()).value(), *made);
}

// With no data home set the folder lies in the user's home folder, never in
// a temporary folder that every user shares.
TEST(AppDataFolder, NeverFallsBackToTheTemporaryFolder) {
  testing::TempDir dir("no-home");
  testing::FakeEnv env;
  env.vars = {{"HOME", "relative/home"}, {"XDG_DATA_HOME", "relative/data"}, {"TMPDIR", dir.path().string()}};
  const auto folder = platform::app_data_dir(env.reader());
  if (!folder) {
    EXPECT_EQ(folder.error(), platform::kNoDataFolderText);
    return;
  }
  EXPECT_EQ(folder->filename(), "korvinta");
  EXPECT_TRUE(folder->is_absolute());
  for (const fs::path& shared : {dir.path(), fs::path("/tmp"), fs::path("/var/tmp")}) {
    EXPECT_FALSE(folder->string().starts_with(shared.string() + "/")) << *folder;
  }
}

}  // namespace
}  // namespace korvinta::platform

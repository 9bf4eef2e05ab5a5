#include "outputs/commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/command_harness.hpp"
#include "files/file_identity.hpp"
#include "outputs/reveal.hpp"
#include "platform/desktop.hpp"
#include "support/fake_programs.hpp"
#include "support/wait.hpp"

namespace korvinta::outputs {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class OutputCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(harness_.table); }

  testing::TempDir dir_{"outputs"};
  commands::testing::CommandHarness harness_;
};

TEST_F(OutputCommandsTest, PathExistsTellsWhatStandsAtAPath) {
  const fs::path file = dir_.path() / "clip_subtitled.mp4";
  std::ofstream(file) << "video";
  fs::create_directories(dir_.path() / "folder.mp4");
  fs::create_symlink(file, dir_.path() / "link.mp4");
  fs::create_symlink(dir_.path() / "gone.mp4", dir_.path() / "dangling.mp4");
  // A job writing there would replace the file (through a link too), or the
  // link that leads nowhere: that is what the page asks about.
  const std::string file_id = files::identity_text(*files::replaceable_file(file));
  const std::string link_id = files::identity_text(*files::replaceable_file(dir_.path() / "dangling.mp4"));
  const std::pair<std::string, std::string> cases[] = {
      {file.string(), R"({"exists":true,"isFile":true,"fileId":")" + file_id + R"(","linkTarget":null})"},
      {" " + file.string() + "\u3000",
       R"({"exists":true,"isFile":true,"fileId":")" + file_id + R"(","linkTarget":null})"},
      // A link is asked about with the file it points to, which 覆盖 replaces.
      {(dir_.path() / "link.mp4").string(), R"({"exists":true,"isFile":true,"fileId":")" + file_id +
                                                R"(","linkTarget":")" + fs::canonical(file).string() + R"("})"},
      {(dir_.path() / "folder.mp4").string(), R"({"exists":true,"isFile":false,"fileId":null,"linkTarget":null})"},
      {(dir_.path() / "dangling.mp4").string(),
       R"({"exists":true,"isFile":false,"fileId":")" + link_id + R"(","linkTarget":null})"},
      {(dir_.path() / "none.mp4").string(), R"({"exists":false,"isFile":false,"fileId":null,"linkTarget":null})"},
      {"", R"({"exists":false,"isFile":false,"fileId":null,"linkTarget":null})"},
  };
  for (const auto& [path, expected] : cases) {
    const auto answer = harness_.call("path_exists", nlohmann::json{{"path", path}});
    ASSERT_TRUE(answer.ok) << path;
    EXPECT_EQ(answer.json, expected) << path;
  }
}

// An export went beside a file that took its name while it ran, and the
// page asked again: 覆盖 moves it over that very file, 取消 removes it; a
// file changed since the question is never the one replaced or removed.
TEST_F(OutputCommandsTest, TheAnswerAboutAnOutputBesideATakenNameTouchesOnlyTheFilesNamed) {
  const fs::path target = dir_.path() / "clip_subtitled.mp4";
  const fs::path beside = dir_.path() / "clip_subtitled-2.mp4";
  const auto put = [](const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; };
  const auto id = [](const fs::path& path) { return files::identity_text(*files::replaceable_file(path)); };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  put(target, "theirs");
  put(beside, "export");
  const std::string theirs = id(target);
  const std::string ours = id(beside);

  // Theirs changed while the question stood open: not replaced.
  fs::remove(target);
  put(target, "theirs, saved again");
  auto kept = harness_.call(
      "replace_output",
      nlohmann::json{
          {"path", beside.string()}, {"fileId", ours}, {"target", target.string()}, {"overwriteId", theirs}});
  ASSERT_TRUE(kept.ok) << kept.json;
  EXPECT_EQ(nlohmann::json::parse(kept.json),
            (nlohmann::json{{"path", beside.string()}, {"fileId", ours}, {"takenPath", target.string()}}));
  EXPECT_EQ(read(target), "theirs, saved again");

  auto moved = harness_.call(
      "replace_output",
      nlohmann::json{
          {"path", beside.string()}, {"fileId", ours}, {"target", target.string()}, {"overwriteId", id(target)}});
  ASSERT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(nlohmann::json::parse(moved.json), (nlohmann::json{{"path", target.string()}, {"fileId", ours}}));
  EXPECT_EQ(read(target), "export");
  EXPECT_FALSE(fs::exists(beside));

  // Only the window's own file, unchanged, is moved or removed.
  put(beside, "someone else's");
  EXPECT_EQ(harness_
                .call("replace_output",
                      nlohmann::json{
                          {"path", beside.string()}, {"fileId", ours}, {"target", (dir_.path() / "free.mp4").string()}})
                .text(),
            "要移动的文件已经不在，或者已被改动");
  ASSERT_TRUE(harness_.call("discard_output", nlohmann::json{{"path", beside.string()}, {"fileId", ours}}).ok);
  EXPECT_EQ(read(beside), "someone else's");
  ASSERT_TRUE(harness_.call("discard_output", nlohmann::json{{"path", beside.string()}, {"fileId", id(beside)}}).ok);
  EXPECT_FALSE(fs::exists(beside));
}

// The window's own file is known by its identity, the time of its last
// change included: the same bytes' count written over in place (another
// program's edit of the same length) make it another file, which 取消 never
// removes and 覆盖 never moves.
TEST_F(OutputCommandsTest, AnEditOfTheSameSizeMakesTheOutputTheUsersOwn) {
  const fs::path beside = dir_.path() / "clip_subtitled-2.srt";
  std::ofstream(beside) << "1\n00:00:01,000 --> 00:00:02,000\nexport\n";
  const std::string ours = files::identity_text(*files::replaceable_file(beside));
  {
    std::fstream edit(beside, std::ios::in | std::ios::out);
    edit.seekp(32);
    edit << "EXPORT";
  }
  // Written a second later than the job's own write, as any edit by hand is.
  struct stat st {};
  ASSERT_EQ(::stat(beside.c_str(), &st), 0);
  const timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, beside.c_str(), later, 0), 0);
  const auto edited = files::replaceable_file(beside);
  ASSERT_TRUE(edited.has_value());
  const auto own = files::parse_identity_text(ours);
  ASSERT_EQ(edited->inode, own->inode);
  ASSERT_EQ(edited->size, own->size) << "the edit kept the size";

  ASSERT_TRUE(harness_.call("discard_output", nlohmann::json{{"path", beside.string()}, {"fileId", ours}}).ok);
  EXPECT_EQ(read_file(beside), "1\n00:00:01,000 --> 00:00:02,000\nEXPORT\n") << "the user's edit stays";
  EXPECT_EQ(harness_
                .call("replace_output", nlohmann::json{{"path", beside.string()},
                                                       {"fileId", ours},
                                                       {"target", (dir_.path() / "clip_subtitled.srt").string()}})
                .text(),
            "要移动的文件已经不在，或者已被改动");
  EXPECT_FALSE(fs::exists(dir_.path() / "clip_subtitled.srt"));
}

TEST(RevealInExplorer, HandsTheCanonicalItemToTheFileManager) {
  testing::TempDir dir("reveal");
  const fs::path record = dir.path() / "opened.txt";
  const fs::path opener = testing::fake_tool(dir.path() / "opener", "unused");  // replaced below by a recording script
  write_file(opener,
             "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" > '" + record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" +
                 record.string() + "'\n",
             0755);
  ::setenv("KORVINTA_TEST_OPENER", opener.c_str(), 1);
  write_file(dir.path() / "sub" / "video.mp4", "x");
  const std::string indirect = "  " + (dir.path() / "sub" / ".." / "sub" / "video.mp4").string() + " ";

  EXPECT_EQ(reveal_in_explorer((dir.path() / "nothing").string()).error(), "路径不存在");
  EXPECT_EQ(reveal_in_explorer("   ").error(), "路径不存在");
  ASSERT_TRUE(reveal_in_explorer(indirect).has_value());
  ASSERT_TRUE(korvinta::testing::wait_until(std::chrono::seconds(5), "the file manager's record",
                                            [&] { return fs::exists(record); }));
  EXPECT_EQ(read_file(record), "1:" + fs::canonical(dir.path() / "sub" / "video.mp4").string() + "\n");

  fs::remove(record);
  EXPECT_FALSE(platform::open_with_desktop("--help").has_value());  // never read as an option
  ASSERT_TRUE(platform::open_with_desktop("https://example.invalid/a b?c=$HOME").has_value());
  ASSERT_TRUE(korvinta::testing::wait_until(std::chrono::seconds(5), "the browser's record",
                                            [&] { return fs::exists(record); }));
  EXPECT_EQ(read_file(record), "1:https://example.invalid/a b?c=$HOME\n");
  ::unsetenv("KORVINTA_TEST_OPENER");
}

TEST_F(OutputCommandsTest, RevealPathNamesAMissingPath) {
  EXPECT_EQ(harness_.call("reveal_path", nlohmann::json{{"path", (dir_.path() / "none").string()}}).text(),
            "路径不存在");
}

}  // namespace
}  // namespace korvinta::outputs

#include "tools/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_harness.hpp"
#include "common/file_identity.hpp"
#include "tool_test_support.hpp"

namespace korvinta::tools {
namespace {
namespace fs = std::filesystem;

// The commands read the process environment: point it at a temp folder.
class ToolCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("PATH", (dir_.path() / "bin").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"}) {
      ::unsetenv(name);
    }
    register_commands(harness_.table);
  }
  fs::path config() const { return dir_.path() / "data" / "korvinta" / "config.json"; }

  testing::TempDir dir_{"commands"};
  commands::testing::CommandHarness harness_;
};

TEST_F(ToolCommandsTest, SetToolPathChecksItsArgumentsAndAnswersTheStatus) {
  const auto tool = testing::fake_tool(dir_.path() / "chosen" / "yt-dlp", "2024.12.13");
  auto missing = harness_.call("set_tool_path", nlohmann::json{{"kind", "ytdlp"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text(),
            "invalid args `path` for command `set_tool_path`: command set_tool_path missing required key path");
  EXPECT_FALSE(fs::exists(config()));

  auto answer = harness_.call("set_tool_path", nlohmann::json{{"kind", "ytdlp"}, {"path", " " + tool.string()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto status = nlohmann::ordered_json::parse(answer.json);
  EXPECT_EQ(status["ytdlpPath"], tool.string());
  EXPECT_EQ(status["ytdlpVersion"], "2024.12.13");
  EXPECT_EQ(status["ready"], false);
  EXPECT_EQ(status.begin().key(), "ytdlpPath");

  EXPECT_EQ(harness_.call("set_tool_path", nlohmann::json{{"kind", "FFmpeg"}, {"path", tool.string()}}).text(),
            "未知组件");
  EXPECT_EQ(harness_.call("reveal_path", nlohmann::json{{"path", (dir_.path() / "none").string()}}).text(),
            "路径不存在");
}

TEST_F(ToolCommandsTest, PathExistsTellsWhatStandsAtAPath) {
  const fs::path file = dir_.path() / "clip_subtitled.mp4";
  std::ofstream(file) << "video";
  fs::create_directories(dir_.path() / "folder.mp4");
  fs::create_symlink(file, dir_.path() / "link.mp4");
  fs::create_symlink(dir_.path() / "gone.mp4", dir_.path() / "dangling.mp4");
  // A job writing there would replace the file (through a link too), or the
  // link that leads nowhere: that is what the page asks about.
  const std::string file_id = common::identity_text(*common::replaceable_file(file));
  const std::string link_id = common::identity_text(*common::replaceable_file(dir_.path() / "dangling.mp4"));
  const std::pair<std::string, std::string> cases[] = {
      {file.string(), R"({"exists":true,"isFile":true,"fileId":")" + file_id + R"("})"},
      {" " + file.string() + "\u3000", R"({"exists":true,"isFile":true,"fileId":")" + file_id + R"("})"},
      {(dir_.path() / "link.mp4").string(), R"({"exists":true,"isFile":true,"fileId":")" + file_id + R"("})"},
      {(dir_.path() / "folder.mp4").string(), R"({"exists":true,"isFile":false,"fileId":null})"},
      {(dir_.path() / "dangling.mp4").string(), R"({"exists":true,"isFile":false,"fileId":")" + link_id + R"("})"},
      {(dir_.path() / "none.mp4").string(), R"({"exists":false,"isFile":false,"fileId":null})"},
      {"", R"({"exists":false,"isFile":false,"fileId":null})"},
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
TEST_F(ToolCommandsTest, TheAnswerAboutAnOutputBesideATakenNameTouchesOnlyTheFilesNamed) {
  const fs::path target = dir_.path() / "clip_subtitled.mp4";
  const fs::path beside = dir_.path() / "clip_subtitled-2.mp4";
  const auto put = [](const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; };
  const auto id = [](const fs::path& path) { return common::identity_text(*common::replaceable_file(path)); };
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

TEST_F(ToolCommandsTest, InstallToolsIsAJobAndTestProxyChecksTheText) {
  testing::fake_tool(dir_.path() / "bin" / "yt-dlp", "2024.12.13");
  testing::fake_tool(dir_.path() / "bin" / "ffmpeg", "ffmpeg version 6.1.1-static");
  testing::fake_tool(dir_.path() / "bin" / "ffprobe", "ffprobe version 6.1.1-static");
  harness_.state->job_running = true;
  EXPECT_EQ(harness_.call("install_tools").text(), "已有任务正在进行，请等待结束或取消。");
  harness_.state->job_running = false;
  auto answer = harness_.call("install_tools");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.json)["ready"], true);
  EXPECT_EQ(nlohmann::json::parse(harness_.call("tool_status").json)["ffmpegVersion"], "6.1.1");

  EXPECT_EQ(harness_.call("test_proxy", nlohmann::json{{"proxy", " "}}).text(), "请填写代理地址");
}

}  // namespace
}  // namespace korvinta::tools

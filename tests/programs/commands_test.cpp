/*
 * Runs the tool commands through a command harness whose table register_commands fills, with the
 * process environment pointed at a temp folder for each test. One test checks set_tool_path: a
 * missing key is refused before any config file exists, a padded path is trimmed and answered with
 * the tool status, and an unknown kind is refused. The other checks install_tools: it is refused
 * while a job runs and succeeds with fake tools on PATH. It also checks that test_proxy refuses a
 * blank address.
 */
#include "programs/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_harness.hpp"
#include "support/fake_programs.hpp"

namespace korvinta::programs {
namespace {
namespace fs = std::filesystem;

// The commands read the process environment: point it at a temp folder.
class ToolCommandsTest : public ::testing::Test {
 protected:
  // The overwrite flag 1 replaces whatever the runner had set, and PATH holds only the temp bin
  // folder, so the tools on PATH are only the ones the tests place there.
  void SetUp() override {
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("PATH", (dir_.path() / "bin").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // Upper- and lower-case proxy names are both cleared, so no proxy from the runner's
    // environment stays visible to the commands.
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

  // The leading space shows the path is trimmed: the status reports the path without it.
  auto answer = harness_.call("set_tool_path", nlohmann::json{{"kind", "ytdlp"}, {"path", " " + tool.string()}});
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto status = nlohmann::ordered_json::parse(answer.json);
  EXPECT_EQ(status["ytdlpPath"], tool.string());
  EXPECT_EQ(status["ytdlpVersion"], "2024.12.13");
  EXPECT_EQ(status["ready"], false);
  // An ordered parse keeps the key order, so the first key shows ytdlpPath leads the status
  // object.
  EXPECT_EQ(status.begin().key(), "ytdlpPath");

  EXPECT_EQ(harness_.call("set_tool_path", nlohmann::json{{"kind", "FFmpeg"}, {"path", tool.string()}}).text(),
            "未知组件");
}

TEST_F(ToolCommandsTest, InstallToolsIsAJobAndTestProxyChecksTheText) {
  testing::fake_tool(dir_.path() / "bin" / "yt-dlp", "2024.12.13");
  testing::fake_tool(dir_.path() / "bin" / "ffmpeg", "ffmpeg version 6.1.1-static");
  testing::fake_tool(dir_.path() / "bin" / "ffprobe", "ffprobe version 6.1.1-static");
  // While job_running is set, install_tools answers with the busy text instead of starting a
  // second job.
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
}  // namespace korvinta::programs

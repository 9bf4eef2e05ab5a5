#include "platform/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_files.hpp"
#include "support/wait.hpp"

namespace korvinta::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the desktop calls with `opener` in place of the browser and the file
// manager (test builds read KORVINTA_TEST_OPENER).
class DesktopOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvinta-opener-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("KORVINTA_TEST_OPENER");
    fs::remove_all(dir_);
  }
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  static void use_opener(const fs::path& opener) { ::setenv("KORVINTA_TEST_OPENER", opener.c_str(), 1); }

  fs::path dir_;
};

// An opener that failed was once started detached and never heard of again:
// the sign-in then waited ten minutes for a browser that never opened. Its
// exit status is now read, and a failure is the call's error.
TEST_F(DesktopOpenerTest, AnOpenerThatFailsIsAnError) {
  struct Case {
    std::string body;
    std::string browser_error;  // open_with_desktop's: the status alone
  };
  const Case cases[] = {
      {"exit 1", "1"},
      {"exit 3", "3"},        // xdg-open: no tool for the address
      {"kill -9 $$", "137"},  // killed by a signal
  };
  for (const auto& c : cases) {
    const fs::path opener = script("opener", c.body);
    use_opener(opener);
    const auto opened = open_with_desktop("https://example.invalid/");
    ASSERT_FALSE(opened.has_value()) << c.body;
    EXPECT_EQ(opened.error(), c.browser_error) << c.body;
    const auto shown = reveal_path(dir_, false);
    ASSERT_FALSE(shown.has_value()) << c.body;
    EXPECT_EQ(shown.error(), opener.string() + " 以退出码 " + c.browser_error + " 结束") << c.body;
  }
  use_opener("/usr/bin/false");
  EXPECT_EQ(open_with_desktop("https://example.invalid/").error(), "1");
}

TEST_F(DesktopOpenerTest, AnOpenerThatCannotStartGivesTheSystemsDescription) {
  use_opener(dir_ / "missing-opener");
  const auto opened = open_with_desktop("https://example.invalid/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("missing-opener"), std::string::npos) << opened.error();
}

TEST_F(DesktopOpenerTest, AnOpenerThatSucceedsOrRunsOnHasOpened) {
  use_opener("/usr/bin/true");
  EXPECT_TRUE(open_with_desktop("https://example.invalid/").has_value());
  EXPECT_TRUE(reveal_path(dir_, false).has_value());

  // A generic desktop's xdg-open runs the browser itself and ends with it:
  // still running at the verdict, it has opened. This browser runs until it
  // is told to end (or for half a minute), and then fails, so a call that
  // waited for its end would say so.
  const fs::path go = dir_ / "go";
  const fs::path ended = dir_ / "ended";
  use_opener(script("browser", "for i in $(seq 600); do [ -e '" + go.string() +
                                   "' ] && break; sleep 0.05; done; touch '" + ended.string() + "'; exit 1"));
  EXPECT_TRUE(open_with_desktop("https://example.invalid/", 200ms).has_value());
  EXPECT_FALSE(fs::exists(ended));
  // It is reaped when it ends: no zombie is left behind.
  std::ofstream(go).put('\n');
  ASSERT_TRUE(korvinta::testing::wait_until(10s, "the browser to end", [&] { return fs::exists(ended); }));
  const auto zombies = [] {
    std::vector<pid_t> found;
    for (const pid_t pid : korvinta::testing::process_ids()) {
      const auto stat = korvinta::testing::read_proc_stat(pid);
      if (stat && stat->state == 'Z' && stat->ppid == ::getpid()) found.push_back(pid);
    }
    return found;
  };
  EXPECT_TRUE(korvinta::testing::wait_until(3s, "the ended browser to be reaped", [&] { return zombies().empty(); }));
}

}  // namespace
}  // namespace korvinta::platform

#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "app/generated_context.hpp"
#include "process/process_tree.hpp"
#include "process/runner.hpp"
#include "support/background_job.hpp"
#include "support/wait.hpp"

namespace korvinta::app {
namespace {

TEST(GeneratedContext, DescribesTheOneWindowAndTheApplication) {
  const AppContext context = build_generated_context({});
  EXPECT_EQ(context.identity.product_name, "Korvinta");
  EXPECT_EQ(context.identity.identifier, "com.korvinta.desktop");
  EXPECT_EQ(context.identity.version.minor, 1u);
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "视频字幕");
  EXPECT_EQ(context.window.width, 1200);
  EXPECT_EQ(context.window.height, 840);
  EXPECT_EQ(context.window.min_width, 960);
  EXPECT_EQ(context.window.min_height, 640);
  EXPECT_FALSE(context.window.decorations);
  EXPECT_TRUE(context.window.centered);
  EXPECT_EQ(context.window.start_path, "index.html");
}

TEST(SemanticVersion, ReadsOnlyPlainVersions) {
  const auto v = parse_semantic_version("10.20.3");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.patch, 3u);
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", " 1.2.3", "1.-2.3"}) {
    EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
  }
}

TEST(PermissionHook, AllowsTheMicrophoneAndLeavesTheRestToTheWebView) {
  using platform::PermissionAnswer;
  using platform::PermissionKind;
  EXPECT_EQ(global_webview_hook(PermissionKind::kMicrophone), PermissionAnswer::kAllow);
  for (auto kind : {PermissionKind::kCamera, PermissionKind::kGeolocation, PermissionKind::kNotifications,
                    PermissionKind::kClipboard, PermissionKind::kOther}) {
    EXPECT_EQ(global_webview_hook(kind), PermissionAnswer::kNoDecision);
  }
}

TEST(ContextThread, RunsTheBuildOnALargeStack) {
  const AppContext context = build_context_on_thread([] {
    // Far more than the 2 MiB a default thread might get, well within 8 MiB.
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    return build_generated_context({});
  });
  EXPECT_EQ(context.window.title, "视频字幕");
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWithExitCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_thread([]() -> AppContext { throw std::runtime_error("broken"); }),
              ::testing::ExitedWithCode(101), "generated application context failed");
}

TEST(RunOptions, AutomationIsOnlyOnWhenAsked) {
  char name[] = "korvinta";
  char flag[] = "--automation";
  char other[] = "--other";
  char* with[] = {name, other, flag};
  char* without[] = {name, other};
  EXPECT_TRUE(parse_run_options(3, with).automation);
  EXPECT_FALSE(parse_run_options(2, without).automation);
}

// A window that only counts its closes.
class ClosingHost : public platform::Host {
 public:
  void run() override {}
  AppHandle handle() override { return nullptr; }
  void close() override { ++closes; }
  int closes = 0;
};

// A termination signal cancels the running job as the page's cancel does
// (its child is killed, the job answers "已取消") and closes the window; with
// no job it only closes the window and leaves the flags for the next job.
TEST(Termination, CancelsTheRunningJobAndClosesTheWindow) {
  using namespace std::chrono_literals;
  JobState state;
  ClosingHost host;
  end_for_termination(state, host);
  EXPECT_EQ(host.closes, 1);
  EXPECT_FALSE(state.cancel_requested.load());

  auto guard = process::begin_job(state);
  ASSERT_TRUE(guard);
  korvinta::testing::BackgroundJob job(state, [&state] {
    return process::run_process_captured({"/bin/sleep", {"300"}, std::nullopt, {}}, state);
  });
  ASSERT_TRUE(
      korvinta::testing::wait_until(10s, "the job's child to start", [&] { return state.child_pid.load() != 0; }));
  const std::uint32_t child = state.child_pid.load();
  end_for_termination(state, host);
  EXPECT_EQ(host.closes, 2);
  const bool ended = job.wait_for(10s) == std::future_status::ready;
  if (!ended) process::kill_process_tree(child);
  ASSERT_TRUE(ended) << "the job ended within 10 s of the signal";
  EXPECT_EQ(job.get().error(), "已取消");
}

TEST(RunOptions, EveryArgumentThatIsNoOptionIsAFileToOpen) {
  char name[] = "korvinta";
  char flag[] = "--automation";
  char video[] = "talk.mp4";
  char unknown[] = "--other";
  char end[] = "--";
  char dashed[] = "-x.srt";
  char absolute[] = "/v/a b.srt";
  char* argv[] = {name, video, flag, unknown, absolute, end, dashed, flag};
  const auto options = parse_run_options(8, argv);
  EXPECT_TRUE(options.automation);
  EXPECT_EQ(options.files, (std::vector<std::string>{"talk.mp4", "/v/a b.srt", "-x.srt", "--automation"}));
}

}  // namespace
}  // namespace korvinta::app

/*
 * Checks the startup layer: the generated application context, strict version parsing, the webview
 * permission hook, and building the context on its own thread. It also covers turning the command
 * line into RunOptions and terminal answers, and ending on a termination signal. Every test except
 * the termination one calls the functions directly. The termination test starts a real child
 * process through process::begin_job and run_process_captured. It waits for the job's child_pid to
 * be set before it signals, so there is a child to cancel.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/generated_context.hpp"
#include "common/build_settings_values.hpp"
#include "process/process_tree.hpp"
#include "process/runner.hpp"
#include "support/background_job.hpp"
#include "support/wait.hpp"

namespace korvinta::app {
namespace {

TEST(GeneratedContext, DescribesTheOneWindowAndTheApplication) {
  // An empty input gives the generated defaults; these values pin the identity and the single
  // window's settings, so changing those build settings means changing this test.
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
  // Each string breaks one rule: empty, too few or too many parts, a leading zero, a non-digit, a
  // leading space or a sign; the streamed string names the failing case.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", " 1.2.3", "1.-2.3"}) {
    EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
  }
}

TEST(PermissionHook, AllowsTheMicrophoneAndLeavesTheRestToTheWebView) {
  using platform::PermissionAnswer;
  using platform::PermissionKind;
  EXPECT_EQ(global_webview_hook(PermissionKind::kMicrophone), PermissionAnswer::kAllow);
  // Every other kind must get kNoDecision, which leaves the choice to the webview; of the kinds
  // listed, only the microphone is answered.
  for (auto kind : {PermissionKind::kCamera, PermissionKind::kGeolocation, PermissionKind::kNotifications,
                    PermissionKind::kClipboard, PermissionKind::kOther}) {
    EXPECT_EQ(global_webview_hook(kind), PermissionAnswer::kNoDecision);
  }
}

TEST(ContextThread, RunsTheBuildOnALargeStack) {
  // The 6 MiB local array fits only if the thread build_context_on_thread starts has a large
  // stack; writing its first and last bytes through volatile touches the stack, so a stack too
  // small crashes instead of passing.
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
  // The threadsafe style re-runs the test binary for the death test rather than forking a process
  // that already has threads, as build_context_on_thread starts one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_thread([]() -> AppContext { throw std::runtime_error("broken"); }),
              ::testing::ExitedWithCode(101), "generated application context failed");
}

TEST(RunOptions, AutomationIsOnlyOnWhenAsked) {
  char name[] = "korvinta";
  char flag[] = "--automation";
  char video[] = "talk.mp4";
  // The flag after a file still counts: options are found anywhere before "--", not only before
  // the files.
  char* with[] = {name, video, flag};
  char* without[] = {name, video};
  EXPECT_TRUE(parse_run_options(3, with).automation);
  EXPECT_FALSE(parse_run_options(2, without).automation);
}

// As a desktop program does: --help and --version answer on the terminal
// and end, an option the program has not is named there and the exit code
// says it failed; the first such argument decides.
TEST(RunOptions, HelpVersionAndUnknownOptionsAnswerOnTheTerminal) {
  using Answer = RunOptions::Answer;
  struct Case {
    std::vector<std::string> args;
    Answer answer;
    int exit_code;
    std::string said;  // part of what the terminal shows
  };
  // The rows show that the first option that answers decides: "-x" before "--help" fails, "--help"
  // before "-x" helps, "--" makes all later arguments files, and a byte that is not UTF-8 is shown
  // as the escape \xE9.
  const Case cases[] = {
      {{"talk.mp4"}, Answer::kWindow, 0, ""},
      {{"--help"}, Answer::kHelp, 0, "用法：korvinta [选项] [文件…]"},
      {{"talk.mp4", "-h"}, Answer::kHelp, 0, "--version  显示版本后退出"},
      {{"--version"}, Answer::kVersion, 0, std::string("korvinta ") + build::kAppVersion + "\n"},
      {{"-x"}, Answer::kUnknownOption, 2, "korvinta：未知选项 -x\n请运行“korvinta --help”查看可用的选项。"},
      {{"--colour=red", "--help"}, Answer::kUnknownOption, 2, "未知选项 --colour=red"},
      {{"--help", "-x"}, Answer::kHelp, 0, "用法"},
      {{"--", "-x", "--help"}, Answer::kWindow, 0, ""},
      {{"--caf\xE9"}, Answer::kUnknownOption, 2, "未知选项 --caf\\xE9\n"},
  };
  for (const auto& c : cases) {
    // The program name comes first, as in a real argv; storage keeps the strings alive for the
    // char pointers handed to the parser.
    std::vector<std::string> storage{"korvinta"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    const auto options = parse_run_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.answer, c.answer) << c.args.front();
    const auto answer = terminal_answer(options);
    // terminal_answer gives a value exactly when the parse did not choose the window.
    ASSERT_EQ(answer.has_value(), c.answer != Answer::kWindow) << c.args.front();
    if (!answer) continue;
    EXPECT_EQ(answer->exit_code, c.exit_code) << c.args.front();
    // A zero exit prints to out and a failing one to err; the other stream must stay empty.
    const std::string& shown = c.exit_code == 0 ? answer->out : answer->err;
    EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
    EXPECT_TRUE((c.exit_code == 0 ? answer->err : answer->out).empty());
  }
}

// A window that only counts its closes.
class ClosingHost : public platform::Host {
 public:
  // run does nothing and handle returns null, so end_for_termination can be driven without a real
  // window.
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
  // With no job running, termination only closes the window; cancel_requested stays false so the
  // next job is not cancelled at its start.
  end_for_termination(state, host);
  EXPECT_EQ(host.closes, 1);
  EXPECT_FALSE(state.cancel_requested.load());

  // The guard holds the job slot for the whole test, so the state counts as running a job.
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
  // If the job did not end, the child is killed here so the test leaves no 300-second sleep
  // behind.
  if (!ended) process::kill_process_tree(child);
  ASSERT_TRUE(ended) << "the job ended within 10 s of the signal";
  EXPECT_EQ(job.get().error(), "已取消");
}

TEST(RunOptions, EveryArgumentThatIsNoOptionIsAFileToOpen) {
  char name[] = "korvinta";
  char flag[] = "--automation";
  char video[] = "talk.mp4";
  char end[] = "--";
  char dashed[] = "-x.srt";
  char absolute[] = "/v/a b.srt";
  // Only the --automation before "--" is an option; the rest, after "--" too, are files in their
  // order: talk.mp4, the path with a space, -x.srt and the second --automation.
  char* argv[] = {name, video, flag, absolute, end, dashed, flag};
  const auto options = parse_run_options(7, argv);
  EXPECT_TRUE(options.automation);
  EXPECT_EQ(options.answer, RunOptions::Answer::kWindow);
  EXPECT_EQ(options.files, (std::vector<std::string>{"talk.mp4", "/v/a b.srt", "-x.srt", "--automation"}));
}

}  // namespace
}  // namespace korvinta::app

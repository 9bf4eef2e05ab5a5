/*
 * Tests run_probe, which runs a program with arguments, optional environment changes, a time limit
 * and an output cap. It returns the captured stdout and stderr, the exit code and a timed_out
 * flag, or an error when the program cannot start. Each test runs a short sh script and checks the
 * returned fields.
 */
#include "process/probe.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "support/fake_programs.hpp"
#include "support/proc_files.hpp"
#include "support/wait.hpp"

namespace korvinta::process {
namespace {
using namespace std::chrono_literals;

TEST(Probe, CapturesBothStreamsAndTheExitCode) {
  auto out = run_probe({.program = "sh", .args = {"-c", "printf 'a\\nb'; printf err >&2; exit 7"}});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_text, "a\nb");
  EXPECT_EQ(out->stderr_text, "err");
  EXPECT_EQ(out->exit_code, 7);
  EXPECT_FALSE(out->succeeded());
}

TEST(Probe, ArgumentsReachTheProgramUnchangedAndStdinIsEmpty) {
  // "x" becomes $0 for sh -c, so "$@" holds only the next four arguments. "$HOME" and ";" come
  // back literally, so no shell expands them. cat ends at once because stdin is empty.
  auto out = run_probe({.program = "/bin/sh", .args = {"-c", "printf '%s|' \"$@\"; cat", "x", "a b", "$HOME", ";"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "a b|$HOME|;|");
  EXPECT_TRUE(out->succeeded());
}

TEST(Probe, ASignalDeathIsAFailure) {
  // A death by signal leaves exit_code empty rather than holding a number, and succeeded() is
  // false.
  auto out = run_probe({.program = "sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, std::nullopt);
  EXPECT_FALSE(out->succeeded());
}

TEST(Probe, TheTimeLimitKillsTheWholeGroup) {
  korvinta::testing::TempDir dir("probe");
  const auto pid_file = dir.path() / "grandchild";
  const auto started = std::chrono::steady_clock::now();
  // The script backgrounds a sleep, writes its pid to the file, prints early and waits. The 300 ms
  // limit must end both the shell and the sleep, and output printed before the kill is kept.
  auto out = run_probe({.program = "sh",
                        .args = {"-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; echo early; wait"},
                        .time_limit = 300ms});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, std::nullopt);
  EXPECT_EQ(out->stdout_text, "early\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const int grandchild = std::stoi(korvinta::testing::read_file(pid_file));
  // Killed: gone, or a zombie waiting for whoever reaps orphans here.
  EXPECT_TRUE(korvinta::testing::wait_until(5s, "the grandchild to be killed", [&] {
    const auto stat = korvinta::testing::read_proc_stat(grandchild);
    return ::kill(grandchild, 0) != 0 || (stat && stat->state == 'Z');
  }));
}

TEST(Probe, OutputIsCappedAndAMissingProgramIsAnError) {
  // Of the 100000 bytes written, only output_cap are kept, and being capped does not make the run
  // fail.
  auto out = run_probe({.program = "sh", .args = {"-c", "head -c 100000 /dev/zero"}, .output_cap = 1000});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text.size(), 1000u);
  EXPECT_TRUE(out->succeeded());
  EXPECT_FALSE(run_probe({.program = "/nonexistent/program"}).has_value());
  EXPECT_FALSE(run_probe({.program = "korvinta-no-such-program"}).has_value());
}

TEST(Probe, EnvironmentChangesApply) {
  auto out = run_probe({.program = "sh",
                        .args = {"-c", "printf '%s:%s' \"$KORVINTA_A\" \"${HOME-unset}\""},
                        .env = {{"KORVINTA_A", "set"}, {"HOME", std::nullopt}}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "set:unset");
}

}  // namespace
}  // namespace korvinta::process

/*
 * Tests the job runner. run_process_captured and run_process_streaming start a Command in its own
 * process group under a JobState, pass each output line to a handler, capture stdout and stderr,
 * and turn failures into error texts. The JobState carries the cancel_requested and paused flags,
 * child_pid while a child runs, and an optional ledger of started children. The lower pieces are
 * also tested alone: LineSplitter cuts bytes into lines, CappedText and append_capped_line bound
 * the captured text, and last_lines picks the error lines.
 */
#include "process/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "process/job_slot.hpp"
#include "process/left_outputs.hpp"
#include "process/probe.hpp"
#include "support/background_job.hpp"
#include "support/wait.hpp"
#include "tree_helpers.hpp"

namespace korvinta::process {
namespace {

using namespace std::chrono_literals;

// The script is a single argument after -c, so its text reaches sh whole; there is no working
// directory and there are no environment changes.
Command shell(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}, std::nullopt, {}}; }

// Records each handler call in order with its stream, so a test can check which lines arrived and
// from where.
struct Seen {
  std::vector<std::pair<Stream, std::string>> lines;
  // The handler captures this, so the Seen must outlive the run it is given to.
  LineHandler handler() {
    return [this](Stream stream, std::string_view line) { lines.emplace_back(stream, std::string(line)); };
  }
};

TEST(RunnerTest, SplitsLinesAtLineFeedsAndCapturesEachWithOne) {
  JobState state;
  Seen seen;
  // Stdout a\r\nb\nc gives the lines a, b and c: the \r before a line feed is dropped, and the
  // unterminated c still counts. The capture ends each line with one line feed, and stderr gives
  // the fourth handler call.
  auto result = run_process_streaming(shell(R"(printf 'a\r\nb\nc'; printf 'e1\n' >&2)"), state, seen.handler());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_text, "a\nb\nc\n");
  EXPECT_EQ(result->stderr_text, "e1\n");
  std::vector<std::pair<Stream, std::string>> out;
  for (const auto& l : seen.lines) {
    if (l.first == Stream::kStdout) out.push_back(l);
  }
  EXPECT_EQ(out, (std::vector<std::pair<Stream, std::string>>{
                     {Stream::kStdout, "a"}, {Stream::kStdout, "b"}, {Stream::kStdout, "c"}}));
  EXPECT_EQ(seen.lines.size(), 4u);
  EXPECT_EQ(state.child_pid, 0u);
}

TEST(RunnerTest, KeepsInnerCarriageReturnsAndRepairsInvalidUtf8) {
  JobState state;
  Seen seen;
  auto result =
      run_process_streaming(shell(R"(printf ' 10%%\r 20%%\r 30%%\r\n'; printf 'x\377y\300\n')"), state, seen.handler());
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(seen.lines.size(), 2u);
  EXPECT_EQ(seen.lines[0].second, " 10%\r 20%\r 30%");
  EXPECT_EQ(seen.lines[1].second, "x\uFFFDy\uFFFD");
  EXPECT_EQ(result->stdout_text, " 10%\r 20%\r 30%\nx\uFFFDy\uFFFD\n");
}

TEST(RunnerTest, FailuresAnswerTheLastErrorLinesOrTheExitCode) {
  JobState state;
  struct Case {
    std::string script;
    std::string error;
  };
  std::string thirty = "for i in $(seq 1 30); do echo \"  line $i \" >&2; echo >&2; done; exit 1";
  std::string last18;
  for (int i = 13; i <= 30; ++i) last18 += (i > 13 ? "\n" : "") + ("line " + std::to_string(i));
  // With no non-blank stderr, the error names the exit code. SIGKILL shows as 137, which is 128
  // plus signal 9. A signal death that left stderr text answers with that text instead.
  const Case cases[] = {
      {thirty, last18},
      {"exit 3", "命令失败（退出码 3）"},
      {"printf ' \\n\\t\\n' >&2; exit 3", "命令失败（退出码 3）"},
      {"echo only-stdout; exit 255", "命令失败（退出码 255）"},
      // Ended by a signal: a failure, never a success with code 0.
      {"kill -9 $$", "命令失败（退出码 137）"},
      {"echo dying >&2; kill -TERM $$", "dying"},
  };
  for (const auto& c : cases) {
    auto result = run_process_captured(shell(c.script), state);
    ASSERT_FALSE(result) << c.script;
    EXPECT_EQ(result.error(), c.error) << c.script;
  }
}

TEST(RunnerTest, AMissingProgramCannotStart) {
  JobState state;
  // A path that does not exist and a bare name not found on the search path fail with the same
  // text, and child_pid stays 0.
  for (const char* program : {"/nonexistent/korvinta-no-such-program", "korvinta-no-such-program"}) {
    auto result = run_process_captured(Command{program, {}, std::nullopt, {}}, state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "无法启动命令：No such file or directory") << program;
  }
  EXPECT_EQ(state.child_pid, 0u);
}

// A NUL would cut the C string the child gets: the program would run with
// something else than was prepared, so nothing starts.
TEST(RunnerTest, ANulInTheProgramItsArgumentsOrEnvironmentStartsNothing) {
  const auto marker = std::filesystem::temp_directory_path() / ("korvinta-nul-" + std::to_string(::getpid()));
  const std::string touch = "touch '" + marker.string() + "'";
  using namespace std::string_literals;
  Command in_program = shell(touch);
  in_program.program = "/bin/sh\0junk"s;
  // The NUL sits inside the one script argument; cut there, sh would still run the touch, so the
  // run must be refused before anything starts.
  Command in_argument = shell(touch + "\0; rm -rf /nonexistent"s);
  Command in_env = shell(touch);
  in_env.env = {{"KORVINTA_T", "a\0b"s}};
  Command in_name = shell(touch);
  in_name.env = {{"KORVINTA\0T"s, "a"}};
  Command in_folder = shell(touch);
  in_folder.working_dir = "/tmp\0/nonexistent"s;
  for (const Command& command : {in_program, in_argument, in_env, in_name, in_folder}) {
    JobState state;
    auto result = run_process_captured(command, state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "无法启动命令：Invalid argument");
    EXPECT_FALSE(std::filesystem::exists(marker));
    if (command.working_dir) continue;  // a probe runs where this process stands
    // The same program, arguments and environment go to run_probe with a 5 s limit and a 1 MiB
    // cap, and it must refuse them too.
    auto probe = run_probe(ProbeCommand{command.program, command.args, std::chrono::seconds(5), 1 << 20, command.env});
    EXPECT_FALSE(probe);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST(RunnerTest, ChildGetsItsOwnGroupAndNothingOnStdin) {
  JobState state;
  // One line each: the process group, the shell's pid, whatever stdin gives (nothing), the
  // variable's value and the directory.
  Command command = shell(R"(ps -o pgid= -p $$; echo "$$"; cat; echo "[$KORVINTA_T]"; pwd)");
  command.env = {{"KORVINTA_T", "set"}, {"KORVINTA_GONE", std::nullopt}};
  command.working_dir = "/tmp";
  auto result = run_process_captured(command, state);
  ASSERT_TRUE(result) << result.error();
  std::istringstream lines(result->stdout_text);
  std::string pgid, pid, value, dir;
  std::getline(lines, pgid);
  std::getline(lines, pid);
  std::getline(lines, value);
  std::getline(lines, dir);
  // An equal pgid and pid means the shell leads a new group, and that group is not the test's own.
  EXPECT_EQ(std::stoi(pgid), std::stoi(pid));
  EXPECT_NE(std::stoi(pgid), static_cast<int>(::getpgrp()));
  EXPECT_EQ(value, "[set]");
  EXPECT_EQ(dir, "/tmp");
}

TEST(RunnerTest, ADescendantHoldingThePipesEndsTheRunAFewSecondsAfterTheExit) {
  JobState state;
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the pipes and keeps them open after sh exits. The run still
  // returns, after at least 3 s but long before the sleep's 60 s.
  auto result = run_process_captured(shell("sleep 60 & echo $!"), state);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result) << result.error();
  const int sleeper = std::stoi(result->stdout_text);
  // The descendant that held the pipes ends with the run.
  if (const auto entry = read_process_entry(static_cast<std::uint32_t>(sleeper))) {
    EXPECT_TRUE(testing::wait_all_in({*entry}, "ZX")) << "sleeper " << sleeper << " still runs";
  }
  ::kill(sleeper, SIGKILL);
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 30s);
}

// A child that exited normally leaves nothing running: a background process
// in its group, and one that left the group under a member whose parent is
// gone. Each line the script prints is the pid of a process to look for.
TEST(RunnerTest, WhatAChildLeavesRunningEndsWithIt) {
  const auto folder = std::filesystem::temp_directory_path() / ("korvinta-leftover-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string pid_file = (folder / "pid").string();
  // The first script leaves a sleep in its group. The second backgrounds a shell that starts a
  // setsid sleep outside the group, then becomes a sleep itself through exec. The outer script
  // waits for the pid file, prints both pids and exits 0.
  const std::string scripts[] = {
      "sleep 600 >/dev/null 2>&1 & echo $!; exit 0",
      "sh -c 'setsid sleep 600 >/dev/null 2>&1 & echo $! > " + pid_file +
          "; exec sleep 600 >/dev/null 2>&1' >/dev/null 2>&1 & echo $!; "
          "while [ ! -s " +
          pid_file + " ]; do sleep 0.01; done; cat " + pid_file + "; exit 0",
  };
  for (const auto& script : scripts) {
    std::filesystem::remove(pid_file);
    JobState state;
    std::vector<ProcessEntry> left;
    auto result = run_process_streaming(shell(script), state, [&](Stream, std::string_view line) {
      // Each line is a pid, read at once while the process still exists, so the later check looks
      // at that same process.
      if (auto entry = read_process_entry(static_cast<std::uint32_t>(std::stoul(std::string(line))))) {
        left.push_back(*entry);
      }
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_FALSE(left.empty()) << script;
    EXPECT_TRUE(testing::wait_all_in(left, "ZX")) << script;
    // The members are killed in any case, so a failed check leaves no sleeper behind.
    testing::kill_members(left);
  }
  std::filesystem::remove_all(folder);
}

// The child starts with the three standard streams and nothing else of
// ours, through the job runner and the short probe alike, while this
// process holds a file and a socket open without close-on-exec.
TEST(RunnerTest, AChildGetsOnlyTheStandardStreams) {
  const int file = ::open("/dev/null", O_RDONLY);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(socket, 0);
  // The shell's own descriptors, listed by a child of it (ls's own listing
  // would show the folder it reads).
  const std::string script = "ls /proc/$$/fd; :";
  JobState state;
  auto run = run_process_captured(shell(script), state);
  ASSERT_TRUE(run) << run.error();
  auto probe = run_probe(ProbeCommand{"/bin/sh", {"-c", script}});
  ASSERT_TRUE(probe) << probe.error();
  for (const std::string& listed : {run->stdout_text, probe->stdout_text}) {
    // Only 0, 1 and 2 may appear; the open file and the socket must reach neither runner's child.
    EXPECT_EQ(listed, "0\n1\n2\n") << "descriptors " << file << " and " << socket << " are ours";
  }
  ::close(file);
  ::close(socket);
}

TEST(RunnerTest, AfterBothStreamsCloseItWaitsForTheExitWithoutSpinning) {
  JobState state;
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  // The shell closes stdout and stderr and then sleeps 1 s, so the runner sees both streams end
  // and must block until the exit.
  auto result = run_process_captured(shell("echo bye; exec >&- 2>&-; sleep 1"), state);
  ::getrusage(RUSAGE_THREAD, &after);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_text, "bye\n");
  const auto cpu_us = [](const rusage& r) {
    // Sums this thread's user and system CPU time in microseconds; 300 ms of CPU over the
    // one-second wait would mean polling.
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1'000'000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  EXPECT_LT(cpu_us(after) - cpu_us(before), 300'000) << "the runner busy-waited for the exit";
}

TEST(RunnerTest, CancelBeforeTheStartStartsNothing) {
  JobState state;
  const auto marker = std::filesystem::temp_directory_path() / ("korvinta-runner-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  state.cancel_requested = true;
  // Pause is set as well, so the cancel has to be seen without waiting for a resume.
  state.paused = true;
  auto result = run_process_captured(shell("touch '" + marker.string() + "'"), state);
  EXPECT_EQ(result.error(), "已取消");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunnerTest, APendingPauseHoldsTheChildBack) {
  JobState state;
  state.paused = true;
  korvinta::testing::BackgroundJob run(state, [&] { return run_process_captured(shell("echo started"), state); });
  // While paused, the run neither ends within 600 ms nor starts a child; clearing paused lets it
  // start and finish.
  EXPECT_EQ(run.wait_for(600ms), std::future_status::timeout);
  EXPECT_EQ(state.child_pid, 0u);
  state.paused = false;
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto result = run.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->stdout_text, "started\n");
}

TEST(RunnerTest, CancelKillsTheWholeTreeAndEndsWithCancelled) {
  JobState state;
  std::promise<void> ready;
  auto ready_future = ready.get_future();
  bool told = false;
  korvinta::testing::BackgroundJob run(state, [&] {
    return run_process_streaming(shell(testing::kTreeScript), state, [&](Stream, std::string_view line) {
      // The promise is set only once, on the first ready line, so the test knows the tree is up
      // before it cancels.
      if (line == "ready" && !told) {
        told = true;
        ready.set_value();
      }
    });
  });
  ASSERT_EQ(ready_future.wait_for(10s), std::future_status::ready);
  // The members are read before the cancel, so they can be checked after child_pid has been
  // cleared.
  const auto members = testing::wait_for_members(state.child_pid, 4);
  ASSERT_EQ(members.size(), 4u);
  state.cancel_requested = true;
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  auto result = run.get();
  EXPECT_EQ(result.error(), "已取消");
  EXPECT_EQ(state.child_pid, 0u);
  EXPECT_TRUE(testing::wait_all_in(members, "ZX"));
  testing::kill_members(members);
}

TEST(RunnerTest, TheChildIsReapedOnlyAfterItsPidIsClearedAndNoControlHoldsIt) {
  JobState state;
  // A ProcessTreePin on the state keeps the runner from reaping its exited child while it is held.
  auto pin = std::make_unique<ProcessTreePin>(state);
  std::atomic<std::uint32_t> pid{0};
  // Leaving early lets go of the pin, or the runner would wait for it forever.
  korvinta::testing::BackgroundJob run(
      [&] {
        pin.reset();
        state.cancel_requested = true;
      },
      [&] {
        return run_process_streaming(shell("echo $$"), state, [&](Stream, std::string_view line) {
          pid = static_cast<std::uint32_t>(std::stoul(std::string(line)));
        });
      });
  // While a job control may still act on the pid, the exited child stays a
  // zombie (its pid cannot be handed out again) and child_pid is already 0.
  std::expected<ProcessEntry, int> entry = std::unexpected(0);
  ASSERT_TRUE(korvinta::testing::wait_until(10s, "the child to end and stay a zombie", [&] {
    // Waits until the child has printed its pid, child_pid is 0, and the pid names a zombie: the
    // pid has been given up but not reaped.
    if (pid == 0 || state.child_pid != 0) return false;
    entry = read_process_entry(pid);
    return entry && entry->state == 'Z';
  }));
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
  pin.reset();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(run.get());
  // After the reap, the pid names nothing or a different process, told apart by its start time.
  EXPECT_FALSE(read_process_entry(pid) && read_process_entry(pid)->start_time == entry->start_time);
}

// Each program a job starts is written down, as the very process it is
// (pid and start time), for as long as it may run: a start after a crash
// ends such a one and nothing else. However the run ends, once the child is
// reaped its entry is gone.
TEST(RunnerTest, WritesDownEachChildUntilItIsReaped) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvinta-runner-ledger-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  struct Case {
    const char* script;
    bool cancel;
    bool succeeds;
  };
  for (const Case& c : {Case{"echo $$", false, true}, Case{"echo $$; exit 3", false, false},
                        Case{"echo $$; exec sleep 300", true, false}}) {
    SCOPED_TRACE(c.script);
    JobState state;
    // Each JobState gets a ledger file in the temp folder, owned by this process.
    state.ledger.emplace(dir / "temporary-outputs", current_ledger_owner());
    std::vector<files::LedgerEntry> while_running;
    files::LedgerOwner child;
    auto result = run_process_streaming(shell(c.script), state, [&](Stream, std::string_view line) {
      // Not reaped before the run ends, so its pid still names it.
      const auto pid = static_cast<std::uint32_t>(std::stoul(std::string(line)));
      const auto entry = read_process_entry(pid);
      const files::LedgerOwner& self = state.ledger->self();
      // The expected entry names the child by boot id, pid, start time, machine and pid namespace,
      // with every field except pid and start time taken from the ledger's own owner.
      child = {self.boot_id, pid, entry ? entry->start_time : 0, self.machine, self.pid_namespace};
      while_running = state.ledger->entries();
      // In the third case the cancel ends the exec'd sleep, so the entry must also go after a
      // cancelled run.
      if (c.cancel) state.cancel_requested = true;
    });
    EXPECT_EQ(result.has_value(), c.succeeds);
    ASSERT_NE(child.start_time, 0u);
    ASSERT_EQ(while_running.size(), 1u);
    // recorded_at is copied from the entry itself, so only the kind, owner and child are compared.
    EXPECT_EQ(while_running, (std::vector<files::LedgerEntry>{{.kind = files::LedgerKind::kChild,
                                                               .owner = state.ledger->self(),
                                                               .child = child,
                                                               .recorded_at = while_running[0].recorded_at}}));
    EXPECT_TRUE(state.ledger->entries().empty());
  }
  std::filesystem::remove_all(dir);
}

TEST(RunnerTest, AVeryLongLineKeepsItsNewestBytes) {
  JobState state;
  // 32,000,001 bytes in one line: "a" then "b" repeated.
  auto result = run_process_captured(shell("printf a; head -c 32000000 /dev/zero | tr '\\0' b; echo"), state);
  ASSERT_TRUE(result) << result.error();
  // The single long line is cut to kStdoutCap bytes, keeping its end: the leading a is dropped and
  // the line feed stays last.
  ASSERT_EQ(result->stdout_text.size(), kStdoutCap);
  EXPECT_EQ(result->stdout_text.front(), 'b');
  EXPECT_EQ(result->stdout_text.back(), '\n');
}

TEST(RunnerTest, ATailCaptureKeepsTheNewestOutputWhileTheHandlerSeesEveryLine) {
  JobState state;
  std::size_t lines = 0;
  std::string last;
  auto result = run_process_streaming(
      shell("seq 1 100000; echo err >&2"), state,
      [&](Stream stream, std::string_view line) {
        if (stream != Stream::kStdout) return;
        ++lines;
        last = line;
      },
      StdoutCapture::kTail);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(lines, 100000u);
  EXPECT_EQ(last, "100000");
  EXPECT_LE(result->stdout_text.size(), kStdoutTailCap);
  EXPECT_GT(result->stdout_text.size(), kStdoutTailCap / 2);
  EXPECT_TRUE(result->stdout_text.ends_with("\n99999\n100000\n"));
  EXPECT_EQ(result->stderr_text, "err\n");
}

TEST(LineSplitterTest, LinesComeOutTheSameHoweverTheReadsCutThem) {
  // Line ends, "\r" before them and at the very end, a character and a bad
  // sequence cut by a read: every way of cutting the bytes gives the same lines.
  const std::string bytes = "a\r\n\r\nb\rc\n中文\xff\xe4\xb8\n\nlast\r";
  const std::vector<std::string> expected = {"a", "", "b\rc", "中文\uFFFD\uFFFD", "", "last"};
  // Every read size from 1 byte up to the whole string is tried, which also cuts inside 中 and
  // inside the \xe4\xb8 sequence. \xff and the incomplete \xe4\xb8 each become one U+FFFD, and the
  // final \r after last is dropped.
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    const LineSplitter::Sink sink = [&](std::string_view line) { lines.emplace_back(line); };
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      splitter.feed(std::string_view(bytes).substr(at, piece), sink);
    splitter.finish(sink);
    EXPECT_EQ(lines, expected) << "reads of " << piece << " bytes";
  }
}

TEST(CaptureTest, CappedTextMatchesTrimmingTheWholeTextEveryTime) {
  std::mt19937 random(7);
  const std::string pieces[] = {"a", "é", "中文", "😀", "", "line of text"};
  for (std::size_t cap : {1u, 5u, 16u, 64u}) {
    CappedText capped(cap);
    std::string reference;
    for (int i = 0; i < 2000; ++i) {
      std::string line;
      for (int n = static_cast<int>(random() % 4); n > 0; --n) line += pieces[random() % std::size(pieces)];
      capped.append_line(line);
      // append_capped_line on a plain string is the reference. CappedText must match it after
      // every line, under caps small enough to cut inside multi-byte characters.
      append_capped_line(reference, line, cap);
      ASSERT_EQ(capped.view(), reference) << "cap " << cap << " step " << i;
      ASSERT_LE(reference.size(), cap);
    }
    EXPECT_EQ(std::move(capped).take(), reference);
  }
}

TEST(CaptureTest, TrimmingStartsAtACharacterBoundary) {
  std::string text;
  append_capped_line(text, "中文", 5);  // 7 bytes: cut 2, then the rest of 中
  // 中文 plus the line feed is 7 bytes against a cap of 5. Dropping 2 bytes lands inside 中, so all
  // of 中 goes, leaving 文 and the line feed, 4 bytes.
  EXPECT_EQ(text, "文\n");
  append_capped_line(text, "ab", 5);
  // Adding ab and its line feed makes 7 bytes. Cutting 2 bytes lands inside 文, so it goes whole,
  // leaving 4 bytes.
  EXPECT_EQ(text, "\nab\n");
}

TEST(LastLinesTest, TakesTheLastNonBlankLinesTrimmed) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* expected;
  };
  const Case cases[] = {
      {"", 18, ""},          {"\n \n\t\r\n", 18, ""}, {"a\r\nb\n", 18, "a\nb"}, {"  a  \n\n b\u3000\nc", 2, "b\nc"},
      {"a\nb\nc\n", 1, "c"}, {"a\nb\n", 5, "a\nb"},   {"x\r\n", 18, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.n), c.expected) << c.text;
}

TEST(RunnerPiecesTest, TheWaitFailureTextNamesTheCause) {
  // The text joins a fixed prefix with the system message for the given errno.
  EXPECT_EQ(err_wait_failed(ECHILD), "等待命令结束失败：No child processes");
}

}  // namespace
}  // namespace korvinta::process

// The tests' own helpers: /proc readers that take a vanished process in
// their stride, waits with deadlines and jobs ended on every way out.
#include "support/proc_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "process/job_slot.hpp"
#include "support/background_job.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace korvinta::testing {
namespace {

using namespace std::chrono_literals;

pid_t spawn_shell(const char* script) {
  pid_t pid = 0;
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

TEST(ProcFiles, AProcessThatEndsIsGoneAndNeverAnError) {
  const pid_t child = spawn_shell("exec sleep 30");
  const std::string sleeping(
      "sleep\0"
      "30\0",
      9);
  ASSERT_TRUE(
      wait_until(10s, "the child's command line", [&] { return read_proc_file(child, "cmdline") == sleeping; }));
  const auto stat = read_proc_stat(child);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->comm, "sleep");
  EXPECT_EQ(stat->ppid, ::getpid());
  ASSERT_TRUE(wait_until(10s, "a walk to find the child", [&] {
    const auto found = processes_where("cmdline", [&](const std::string& text) { return text == sleeping; });
    return std::find(found.begin(), found.end(), child) != found.end();
  }));

  ::kill(child, SIGKILL);
  ASSERT_TRUE(wait_until(10s, "the child to be a zombie", [&] {
    const auto now = read_proc_stat(child);
    return now && now->state == 'Z';
  }));
  EXPECT_EQ(read_proc_file(child, "cmdline").value_or(""), "") << "a zombie has no command line";
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(read_proc_file(child, "cmdline"));
  EXPECT_FALSE(read_proc_stat(child));
  EXPECT_FALSE(read_proc_file("/proc/no-such-process/stat"));
}

// Walks of /proc while processes start and end all the time: each counts
// what it could read and none fails.
TEST(ProcFiles, WalksWhileProcessesComeAndGo) {
  const pid_t churn = spawn_shell("while :; do /bin/true; done");
  std::size_t walks = 0;
  for (const auto end = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < end; ++walks) {
    for (const char* name : {"cmdline", "environ", "stat"}) {
      EXPECT_NO_THROW(processes_where(name, [](const std::string&) { return true; }));
    }
    for (const pid_t pid : process_ids()) EXPECT_NO_THROW(read_proc_stat(pid));
  }
  ::kill(churn, SIGKILL);
  ::waitpid(churn, nullptr, 0);
  EXPECT_GT(walks, 0u);
}

// In the test build every test runs with the library that makes reads of a
// command line fail now and then: this shows that it is there and does what
// it says, to the command line and nothing else.
TEST(ProcFlakeShim, ReadsOfACommandLineFailWithEsrchNowAndThen) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::string(preload).find("proc_flake_shim") == std::string::npos) {
    GTEST_SKIP() << "this build runs its tests without the library";
  }
  int failed = 0;
  int read = 0;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      EXPECT_EQ(errno, ESRCH);
      ++failed;
    } else {
      ++read;
    }
    ::close(fd);
  }
  EXPECT_GT(failed, 50);
  EXPECT_GT(read, 100);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(read_proc_file(::getpid(), "stat")) << "only command lines fail";
    ASSERT_TRUE(read_proc_file("/proc/self/status"));
  }
}

TEST(WaitUntil, AnswersAtOnceOrSaysWhatItWaitedFor) {
  EXPECT_TRUE(wait_until(10s, "nothing", [] { return true; }));
  const auto start = std::chrono::steady_clock::now();
  const auto result = wait_until(50ms, "the moon", [] { return false; });
  EXPECT_FALSE(result);
  EXPECT_STREQ(result.message(), "waited 0.05 s for the moon");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  int calls = 0;
  EXPECT_TRUE(wait_until(10s, "the third look", [&] { return ++calls == 3; }));
}

// A job that waits for its cancel ends when its guard goes, however the test
// leaves; also one that takes the job slot (which clears an earlier cancel)
// after the guard first asked.
TEST(BackgroundJob, IsCancelledAndEndedOnTheWayOut) {
  JobState state;
  const auto start = std::chrono::steady_clock::now();
  {
    BackgroundJob job(state, [&] {
      auto slot = process::begin_job(state);
      while (!state.cancel_requested) std::this_thread::sleep_for(1ms);
      return slot.has_value();
    });
    EXPECT_FALSE(job.ended());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  std::atomic<bool> stop{false};
  {
    BackgroundJob job([&] { stop = true; },
                      [&] {
                        while (!stop) std::this_thread::sleep_for(1ms);
                      });
    ASSERT_TRUE(wait_until(10s, "the job to run", [&] { return !job.ended(); }));
  }
  EXPECT_TRUE(stop);

  BackgroundJob quick(state, [] { return 7; });
  ASSERT_EQ(quick.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(quick.get(), 7);
}

}  // namespace
}  // namespace korvinta::testing

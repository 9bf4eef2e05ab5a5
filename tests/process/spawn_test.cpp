#include "process/spawn.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/build_dir.hpp"

namespace korvinta::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The first line `fd` gives within `limit`; empty when none came.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c = 0;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// A started program that is killed and reaped whatever the test's way out.
struct Started {
  PipedChild child;
  ~Started() {
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
  }
};

// A program killed outright takes the programs it started with it: the
// kernel ends them (SIGKILL) as their parent goes, with no chance for the
// program to do anything about it.
TEST(SpawnTest, AChildDiesWithTheProgramThatStartedIt) {
  auto started = spawn_piped_child(korvinta::testing::built_file("tests/process/child_starter").string(),
                                   {"echo $$; exec sleep 300"}, {});
  ASSERT_TRUE(started) << started.error();
  Started program{std::move(*started)};
  const std::string line = read_line(program.child.out.get(), 20s);
  ASSERT_FALSE(line.empty()) << "the program did not name its child within 20 s";
  const pid_t child = std::stoi(line);
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  ASSERT_TRUE(pidfd) << "the child " << child << " runs";
  pollfd running{pidfd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&running, 1, 0), 0) << "the child still runs while its program does";

  ::kill(program.child.pid, SIGKILL);
  ::waitpid(program.child.pid, nullptr, 0);
  program.child.pid = 0;
  pollfd ended{pidfd.get(), POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 2000) == 1;
  if (!gone) ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  EXPECT_TRUE(gone) << "the child " << child << " still ran 2 s after its program was killed";
}

// Why a program did not start is the reason of its execution, known before
// the call answers: nothing runs, nothing is left to reap.
TEST(SpawnTest, AProgramThatCannotRunAnswersWhy) {
  const fs::path folder = fs::temp_directory_path() / ("korvinta-spawn-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path plain = folder / "plain";
  std::ofstream(plain) << "not a program\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path garbage = folder / "garbage";
  std::ofstream(garbage) << "\x7f"
                            "ELF but nothing after it";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    std::string program;
    std::optional<fs::path> folder;
    int error;
  };
  const Case cases[] = {
      {(folder / "missing").string(), std::nullopt, ENOENT},
      {garbage.string(), std::nullopt, ENOEXEC},
      {"/bin/true", folder / "no-such-folder", ENOENT},
      {"/bin/true", plain, ENOTDIR},
  };
  for (const auto& c : cases) {
    auto started = spawn_piped_child(c.program, {}, {}, c.folder);
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
  // Root may run a file without the execute bit; others may not.
  if (::geteuid() != 0) {
    EXPECT_EQ(spawn_piped_child(plain.string(), {}, {}).error(), EACCES);
  }
  siginfo_t info{};
  EXPECT_NE(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG), 0) << "a child was left to reap";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace korvinta::process

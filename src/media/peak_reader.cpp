#include "media/peak_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/system_error.hpp"
#include "process/runner.hpp"
#include "process/spawn.hpp"

namespace korvinta::media {
namespace {

constexpr int kStopCheckMs = 100;
constexpr std::size_t kErrorCap = 64 * 1024;
// A program that writes a lot (a long sound's samples) waits less on a
// roomier pipe, and is read in fewer, larger pieces.
constexpr int kOutputPipeBytes = 1 << 20;
constexpr std::size_t kReadBytes = 256 * 1024;

}  // namespace

std::expected<StreamEnd, std::string> stream_program_output(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const std::function<bool(std::string_view)>& sink,
                                                            const std::function<bool()>& stop) {
  auto child = process::spawn_piped_child(program, args, {});
  if (!child) return std::unexpected("无法启动命令：" + common::system_error_text(child.error()));
  const pid_t pid = child->pid;
  // Where the system refuses the size, the pipe stays as it was.
  (void)::fcntl(child->out.get(), F_SETPIPE_SZ, kOutputPipeBytes);
  std::optional<StreamEnd> early;
  std::optional<std::string> watch_failed;
  std::string errors;
  pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
  int open_streams = 2;
  std::vector<char> buffer(kReadBytes);
  while (open_streams > 0 && !early) {
    if (stop()) {
      early = StreamEnd::kStopped;
      break;
    }
    if (::poll(fds, 2, kStopCheckMs) < 0 && errno != EINTR) {
      watch_failed = "等待命令结束失败：" + common::system_error_text(errno);
      early = StreamEnd::kStopped;
      break;
    }
    for (int i = 0; i < 2 && !early; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
      if (i == 0) {
        if (!sink(bytes)) early = StreamEnd::kEnough;
      } else if (errors.size() < kErrorCap) {
        errors.append(bytes.substr(0, kErrorCap - errors.size()));
      }
    }
  }
  // Both streams ended: the program is exiting; wait for it without reaping.
  if (!early) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  // Whatever still runs in its group goes with it. The child is reaped only
  // after that, so the group id cannot name another process meanwhile.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (watch_failed) return std::unexpected(std::move(*watch_failed));
  if (early) return *early;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return StreamEnd::kEnded;
  const std::string lines = process::last_lines(errors, process::kErrorLineCount);
  if (!lines.empty()) return std::unexpected(lines);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return std::unexpected("命令失败（退出码 " + std::to_string(code) + "）");
}

}  // namespace korvinta::media

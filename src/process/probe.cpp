#include "process/probe.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/system_error.hpp"
#include "process/spawn.hpp"

namespace korvinta::process {

namespace {

using Clock = std::chrono::steady_clock;

// Reaps the child and reads how it ended.
void reap(pid_t pid, ProbeOutput& out) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && !out.timed_out) out.exit_code = WEXITSTATUS(status);
}

}  // namespace

std::expected<ProbeOutput, std::string> run_probe(const ProbeCommand& command) {
  auto child = spawn_piped_child(command.program, command.args, command.env);
  if (!child) return std::unexpected(common::system_error_text(child.error()));
  const pid_t pid = child->pid;

  // The child is reaped only after its group is done with, so its pid (and
  // group id) cannot be handed to another process while we may signal it.
  ProbeOutput out;
  const auto deadline = Clock::now() + command.time_limit;
  pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out.stdout_text, &out.stderr_text};
  int open_streams = 2;
  char buffer[16384];
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      out.timed_out = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      out.timed_out = true;  // cannot watch it any longer: end it
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      std::string& sink = *sinks[i];
      if (sink.size() < command.output_cap) {
        sink.append(buffer, std::min(static_cast<size_t>(n), command.output_cap - sink.size()));
      }
    }
  }
  if (out.timed_out) {
    ::kill(-pid, SIGKILL);
  } else {
    // Both streams ended; wait for the exit within what is left of the
    // limit, looking without reaping so the group id stays ours.
    while (true) {
      siginfo_t info{};
      const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc == 0 && info.si_pid == pid) break;
      if (rc < 0 && errno != EINTR) break;
      if (Clock::now() >= deadline) {
        out.timed_out = true;
        break;
      }
      ::usleep(2'000);
    }
    // Whatever the probe left running in its group goes with it.
    ::kill(-pid, SIGKILL);
  }
  reap(pid, out);
  return out;
}

}  // namespace korvinta::process

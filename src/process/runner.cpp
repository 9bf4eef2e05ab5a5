#include "process/runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "common/job_control.hpp"
#include "common/lines.hpp"
#include "common/system_error.hpp"
#include "common/text.hpp"
#include "process/job_slot.hpp"
#include "process/process_tree.hpp"
#include "process/spawn.hpp"

namespace korvinta::process {
namespace {

using namespace std::chrono_literals;

constexpr auto kReceiveStep = 200ms;
constexpr auto kExitGrace = 3s;
constexpr std::size_t kReadBuffer = 64 * 1024;
// The splitter never holds more of one line than this (the newest bytes are
// kept, as the capture would keep them), however long the child's line is.
constexpr std::size_t kMaxLine = kStdoutCap;

// ---- starting the child ----

struct SpawnedChild {
  pid_t pid = 0;
  UniqueFd pidfd;
  UniqueFd out;
  UniqueFd err;
};

std::expected<SpawnedChild, int> spawn_child(const Command& command) {
  auto piped = spawn_piped_child(command.program, command.args, command.env, command.working_dir);
  if (!piped) return std::unexpected(piped.error());
  SpawnedChild child;
  child.pid = piped->pid;
  // Not reaped yet, so the pid is still this child's.
  child.pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, piped->pid, 0)));
  child.out = std::move(piped->out);
  child.err = std::move(piped->err);
  return child;
}

// ---- the child until it is reaped ----

struct ExitStatus {
  bool signalled = false;
  int code = 0;  // the exit code, or the signal number
};

// Owns the started child: publishes nothing itself, but on every way out
// clears child_pid, takes back this run's claim on paused_pid (resuming what
// it had suspended, so nothing of a finished run stays stopped), ends what
// is left of the child's tree, waits until no job control holds the pid and
// only then reaps the child.
class ChildSession {
 public:
  ChildSession(JobState& state, pid_t pid, UniqueFd pidfd) : state_(state), pid_(pid), pidfd_(std::move(pidfd)) {
    // Not reaped yet, so the pid and its start time are still this child's.
    if (!state_.ledger) return;
    if (const auto seen = read_process_entry(static_cast<std::uint32_t>(pid_))) {
      if (state_.ledger->record_child(seen->pid, seen->start_time, seen->session)) start_time_ = seen->start_time;
    }
  }
  // Also when left by an exception (a handler failed): the child must not
  // run on unobserved.
  ~ChildSession() { release(); }
  ChildSession(const ChildSession&) = delete;
  ChildSession& operator=(const ChildSession&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // A descriptor that becomes readable when the child exits; -1 without one.
  int pidfd() const { return pidfd_.get(); }

  // The exit status when the child has exited, without reaping it.
  std::expected<std::optional<ExitStatus>, int> peek() { return wait_id(WNOHANG); }

  std::expected<ExitStatus, int> wait_exit() {
    auto status = wait_id(0);
    if (!status) return std::unexpected(status.error());
    return **status;
  }

  // Sleeps until the child exits or `timeout` passes.
  void wait_exit_for(std::chrono::milliseconds timeout) {
    if (pidfd_) {
      pollfd fd{pidfd_.get(), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(timeout.count()));
    } else {
      std::this_thread::sleep_for(timeout);
    }
  }

  // The child's state is unknown (its status could not be asked): neither
  // signal nor reap it again.
  void abandon() { abandoned_ = true; }

  // Kills the child and everything it started (once). Until the child is
  // reaped its pid, and so its group id, cannot name another process.
  void end_tree() {
    if (tree_ended_ || abandoned_) return;
    tree_ended_ = true;
    kill_process_tree(static_cast<std::uint32_t>(pid_));
  }

  void release() {
    if (released_) return;
    released_ = true;
    const auto pid = static_cast<std::uint32_t>(pid_);
    std::uint32_t expected = pid;
    state_.child_pid.compare_exchange_strong(expected, 0);
    expected = pid;
    if (state_.paused_pid.compare_exchange_strong(expected, 0) && !abandoned_) {
      (void)set_process_tree_suspended(pid, false);
    }
    if (abandoned_) return;
    // A child that exited normally may leave helpers behind (a script's
    // background process, a descendant still holding the pipes): they go
    // with it, as they would on a cancel.
    end_tree();
    while (state_.tree_controls.load() != 0) std::this_thread::sleep_for(1ms);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (start_time_) state_.ledger->strike_child(static_cast<std::uint32_t>(pid_), *start_time_);
  }

 private:
  std::expected<std::optional<ExitStatus>, int> wait_id(int extra) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | extra) != 0) {
      if (errno != EINTR) return std::unexpected(errno);
    }
    if (info.si_pid == 0) return std::nullopt;
    return ExitStatus{info.si_code != CLD_EXITED, info.si_status};
  }

  JobState& state_;
  pid_t pid_;
  UniqueFd pidfd_;
  std::optional<std::uint64_t> start_time_;  // set while the child is written down in the ledger
  bool abandoned_ = false;
  bool released_ = false;
  bool tree_ended_ = false;
};

// ---- reading the pipes ----

// One output pipe of the child, cut into lines.
struct OutputPipe {
  UniqueFd fd;
  LineSplitter splitter;
};

std::string exit_failure_text(const ExitStatus& status, std::string_view stderr_text) {
  std::string tail = last_lines(stderr_text, kErrorLineCount);
  if (!tail.empty()) return tail;
  // A signal has no exit code; it is written as a shell writes it.
  const std::int32_t code = status.signalled ? 128 + status.code : status.code;
  return fmt::format("命令失败（退出码 {}）", code);
}

}  // namespace

// ---- lines ----

void LineSplitter::emit(std::string_view line, bool known_ascii, const Sink& sink) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxLine) line.remove_prefix(common::utf8_boundary_forward(line, line.size() - kMaxLine));
  if (known_ascii || common::is_valid_utf8(line)) {
    sink(line);
    return;
  }
  repaired_ = common::sanitize_utf8(line);
  sink(repaired_);
}

void LineSplitter::feed(std::string_view chunk, const Sink& sink) {
  // Most output is ASCII: one look at the whole chunk spares a look at
  // every line.
  const bool ascii = common::is_ascii(chunk);
  while (!chunk.empty()) {
    const size_t newline = chunk.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(chunk);
      // A line without end: keep its newest bytes only.
      if (pending_.size() > 2 * kMaxLine) {
        pending_.erase(0, common::utf8_boundary_forward(pending_, pending_.size() - kMaxLine));
      }
      return;
    }
    if (pending_.empty()) {
      emit(chunk.substr(0, newline), ascii, sink);
    } else {
      pending_.append(chunk.substr(0, newline));
      emit(pending_, false, sink);
      release_pending();
    }
    chunk.remove_prefix(newline + 1);
  }
}

void LineSplitter::finish(const Sink& sink) {
  if (pending_.empty()) return;
  emit(pending_, false, sink);
  release_pending();
}

void LineSplitter::release_pending() {
  // A very long line leaves a large buffer behind: give it back.
  if (pending_.capacity() > kReadBuffer) {
    std::string().swap(pending_);
  } else {
    pending_.clear();
  }
}

// ---- capture and error text ----

void CappedText::append_line(std::string_view line) {
  buffer_.append(line);
  buffer_.push_back('\n');
  if (buffer_.size() - start_ > cap_) {
    start_ = common::utf8_boundary_forward(buffer_, buffer_.size() - cap_);
  }
  // Compact once the dropped front is as large as half the cap: each byte is
  // moved a bounded number of times.
  if (start_ > 0 && start_ >= cap_ / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
}

std::string CappedText::take() && {
  buffer_.erase(0, start_);
  start_ = 0;
  return std::move(buffer_);
}

void append_capped_line(std::string& text, std::string_view line, std::size_t cap) {
  text.append(line);
  text.push_back('\n');
  if (text.size() > cap) text.erase(0, common::utf8_boundary_forward(text, text.size() - cap));
}

std::string last_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> lines;
  for (const std::string_view line : common::lines(text)) {
    if (const auto trimmed = common::trim_unicode(line); !trimmed.empty()) lines.push_back(trimmed);
  }
  const size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string err_wait_failed(int error) { return fmt::format("等待命令结束失败：{}", common::system_error_text(error)); }

// ---- the runner ----

std::expected<CapturedOutput, std::string> run_process_streaming(const Command& command, JobState& state,
                                                                 const LineHandler& handler, StdoutCapture capture) {
  const auto cancelled = [] { return std::unexpected(std::string(common::kCancelledText)); };

  // Pre-start checkpoint: a pending pause holds the child back.
  if (!common::wait_while_paused(state.control())) return cancelled();

  auto spawned = spawn_child(command);
  if (!spawned) return std::unexpected(fmt::format("无法启动命令：{}", common::system_error_text(spawned.error())));
  ChildSession child(state, spawned->pid, std::move(spawned->pidfd));
  const std::uint32_t pid = child.pid();

  // Publish the child; a pause that is already pending suspends it at once.
  state.child_pid.exchange(pid);
  if (state.paused.load()) {
    std::uint32_t expected = 0;
    if (state.paused_pid.compare_exchange_strong(expected, pid)) (void)suspend_claimed_tree(state, pid);
  }
  // A cancel kills the tree and waits for the child's exit (unless it is
  // already known) before letting it go.
  const auto end_cancelled = [&](bool exit_known) -> std::expected<CapturedOutput, std::string> {
    child.end_tree();
    if (!exit_known) {
      if (auto waited = child.wait_exit(); !waited) {
        child.abandon();
        child.release();
        return std::unexpected(err_wait_failed(waited.error()));
      }
    }
    child.release();
    return cancelled();
  };
  if (state.cancel_requested.load()) return end_cancelled(false);

  CappedText out(capture == StdoutCapture::kFull ? kStdoutCap : kStdoutTailCap);
  CappedText err(kStderrCap);
  OutputPipe pipes[2] = {{std::move(spawned->out), {}}, {std::move(spawned->err), {}}};
  const LineSplitter::Sink sinks[2] = {
      [&](std::string_view line) {
        out.append_line(line);
        if (handler) handler(Stream::kStdout, line);
      },
      [&](std::string_view line) {
        err.append_line(line);
        if (handler) handler(Stream::kStderr, line);
      },
  };
  const auto buffer = std::make_unique<char[]>(kReadBuffer);
  std::optional<ExitStatus> exit;
  std::chrono::steady_clock::time_point exit_seen_at;
  bool check_exit = true;
  while (true) {
    if (state.cancel_requested.load()) return end_cancelled(exit.has_value());

    const bool streams_open = pipes[0].fd || pipes[1].fd;
    if (streams_open) {
      // Both pipes and, until the exit is seen, the child itself: whichever
      // speaks first wakes the loop.
      pollfd fds[3];
      int slot[2] = {-1, -1};  // where each pipe stands in fds
      nfds_t count = 0;
      for (std::size_t i = 0; i < 2; ++i) {
        if (!pipes[i].fd) continue;
        slot[i] = static_cast<int>(count);
        fds[count++] = pollfd{pipes[i].fd.get(), POLLIN, 0};
      }
      const bool watch_exit = !exit && child.pidfd() >= 0;
      if (watch_exit) fds[count++] = pollfd{child.pidfd(), POLLIN, 0};
      const int ready = ::poll(fds, count, static_cast<int>(kReceiveStep.count()));
      // While output flows the child's status is asked only when its pidfd
      // says it ended (or at each quiet step), not once per read.
      check_exit = ready <= 0 || !watch_exit || fds[count - 1].revents != 0;
      if (ready > 0) {
        for (std::size_t i = 0; i < 2; ++i) {
          if (slot[i] < 0 || fds[slot[i]].revents == 0) continue;
          OutputPipe& pipe = pipes[i];
          const ssize_t n = ::read(pipe.fd.get(), buffer.get(), kReadBuffer);
          if (n > 0) {
            pipe.splitter.feed(std::string_view(buffer.get(), static_cast<size_t>(n)), sinks[i]);
          } else if (n == 0) {
            pipe.splitter.finish(sinks[i]);
            pipe.fd.reset();
          } else if (errno != EINTR) {
            // The bytes of a failed read, and the unfinished line, are lost.
            pipe.splitter.drop();
            pipe.fd.reset();
          }
        }
      }
    } else if (!exit) {
      // Both streams are closed and the child runs on: sleep on its exit
      // rather than asking again and again.
      child.wait_exit_for(kReceiveStep);
      check_exit = true;
    }

    if (!exit) {
      if (!check_exit) continue;
      auto status = child.peek();
      if (!status) {
        child.abandon();
        child.release();
        return std::unexpected(fmt::format("无法查询命令状态：{}", common::system_error_text(status.error())));
      }
      if (!*status) continue;
      exit = **status;
      exit_seen_at = std::chrono::steady_clock::now();
    }
    if (!pipes[0].fd && !pipes[1].fd) break;
    // A descendant may hold the pipes open after the child's exit: take its
    // lines for a little longer, then stop listening.
    if (std::chrono::steady_clock::now() - exit_seen_at > kExitGrace) break;
  }

  child.release();
  if (state.cancel_requested.load()) return cancelled();
  if (!exit->signalled && exit->code == 0) return CapturedOutput{std::move(out).take(), std::move(err).take()};
  return std::unexpected(exit_failure_text(*exit, err.view()));
}

std::expected<CapturedOutput, std::string> run_process_captured(const Command& command, JobState& state) {
  return run_process_streaming(command, state, LineHandler());
}

}  // namespace korvinta::process

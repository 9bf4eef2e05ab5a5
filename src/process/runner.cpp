#include "process/runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/job_control.hpp"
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
constexpr std::size_t kReadBuffer = 8192;
// A reader never holds more of one line than this (the newest bytes are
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
// it had suspended, so nothing of a finished run stays stopped), waits until
// no job control holds the pid and only then reaps the child.
class ChildSession {
 public:
  ChildSession(JobState& state, pid_t pid, UniqueFd pidfd) : state_(state), pid_(pid), pidfd_(std::move(pidfd)) {}
  ~ChildSession() {
    if (released_) return;
    // Left by an exception (a handler or a reader thread failed): the child
    // must not run on unobserved.
    if (!exit_known_ && !abandoned_) kill_process_tree(static_cast<std::uint32_t>(pid_));
    exit_known_ = true;
    release();
  }
  ChildSession(const ChildSession&) = delete;
  ChildSession& operator=(const ChildSession&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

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
    while (state_.tree_controls.load() != 0) std::this_thread::sleep_for(1ms);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  std::expected<std::optional<ExitStatus>, int> wait_id(int extra) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | extra) != 0) {
      if (errno != EINTR) return std::unexpected(errno);
    }
    if (info.si_pid == 0) return std::nullopt;
    exit_known_ = true;
    return ExitStatus{info.si_code != CLD_EXITED, info.si_status};
  }

  JobState& state_;
  pid_t pid_;
  UniqueFd pidfd_;
  bool exit_known_ = false;
  bool abandoned_ = false;
  bool released_ = false;
};

// ---- reader threads ----

void trim_line_front(std::string& line, std::size_t limit) {
  if (line.size() <= limit) return;
  const size_t cut = common::utf8_boundary_forward(line, line.size() - limit);
  line.erase(0, cut);
}

ReaderMessage finish_line(Stream stream, std::string& bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  trim_line_front(bytes, kMaxLine);
  ReaderMessage message{false, stream, {}};
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || common::is_valid_utf8(bytes)) {
    message.line = std::move(bytes);
  } else {
    message.line = common::sanitize_utf8(bytes);
  }
  bytes = std::string();
  return message;
}

void reader_main(UniqueFd fd, Stream stream, std::shared_ptr<ReaderChannel> channel) {
  char buffer[kReadBuffer];
  std::string pending;
  std::vector<ReaderMessage> batch;
  bool receiver_gone = false;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      pending.clear();  // the bytes of a failed read are dropped
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        pending.append(chunk);
        // A line without end: keep its newest bytes only.
        if (pending.size() > 2 * kMaxLine) trim_line_front(pending, kMaxLine);
        break;
      }
      pending.append(chunk.substr(0, newline));
      chunk.remove_prefix(newline + 1);
      batch.push_back(finish_line(stream, pending));
    }
    if (!batch.empty() && !channel->send(batch)) {
      receiver_gone = true;
      break;
    }
  }
  if (!receiver_gone && !pending.empty()) batch.push_back(finish_line(stream, pending));
  batch.push_back(ReaderMessage{true, stream, {}});
  if (!receiver_gone) channel->send(batch);
  fd.reset();
  channel->close_sender();
}

void spawn_reader(UniqueFd fd, Stream stream, std::shared_ptr<ReaderChannel> channel) {
  std::thread(reader_main, std::move(fd), stream, std::move(channel)).detach();
}

// Lets the readers know that nobody listens any more.
struct ReceiverGuard {
  std::shared_ptr<ReaderChannel> channel;
  ~ReceiverGuard() { channel->close_receiver(); }
};

std::string exit_failure_text(const ExitStatus& status, std::string_view stderr_text) {
  std::string tail = last_lines(stderr_text, kErrorLineCount);
  if (!tail.empty()) return tail;
  // A signal has no exit code; it is written as a shell writes it.
  const std::int32_t code = status.signalled ? 128 + status.code : status.code;
  return fmt::format("命令失败（退出码 {}）", code);
}

}  // namespace

// ---- channel ----

bool ReaderChannel::send(std::vector<ReaderMessage>& messages) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) {
      messages.clear();
      return false;
    }
    const bool was_empty = queue_.empty();
    if (was_empty) {
      queue_.swap(messages);
    } else {
      queue_.insert(queue_.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
    }
    messages.clear();
    if (!was_empty) return true;
  }
  ready_.notify_one();
  return true;
}

void ReaderChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  ready_.notify_one();
}

void ReaderChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();
}

ReaderChannel::Receive ReaderChannel::receive(std::vector<ReaderMessage>& out, std::chrono::milliseconds timeout) {
  out.clear();
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ <= 0; });
  if (!queue_.empty()) {
    out.swap(queue_);
    return Receive::kMessages;
  }
  return senders_ <= 0 ? Receive::kClosed : Receive::kTimeout;
}

void spawn_stdout_reader(UniqueFd fd, std::shared_ptr<ReaderChannel> channel) {
  spawn_reader(std::move(fd), Stream::kStdout, std::move(channel));
}

void spawn_stderr_reader(UniqueFd fd, std::shared_ptr<ReaderChannel> channel) {
  spawn_reader(std::move(fd), Stream::kStderr, std::move(channel));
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
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    if (const auto trimmed = common::trim_unicode(line); !trimmed.empty()) lines.push_back(trimmed);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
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
                                                                 const LineHandler& handler) {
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
    if (state.paused_pid.compare_exchange_strong(expected, pid) && !set_process_tree_suspended(pid, true)) {
      expected = pid;
      state.paused_pid.compare_exchange_strong(expected, 0);
    }
  }
  // A cancel kills the tree and waits for the child's exit (unless it is
  // already known) before letting it go.
  const auto end_cancelled = [&](bool exit_known) -> std::expected<CapturedOutput, std::string> {
    kill_process_tree(pid);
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

  auto channel = std::make_shared<ReaderChannel>(2);
  ReceiverGuard receiver{channel};
  spawn_stdout_reader(std::move(spawned->out), channel);
  spawn_stderr_reader(std::move(spawned->err), channel);

  CappedText out(kStdoutCap);
  CappedText err(kStderrCap);
  int ended = 0;
  std::optional<ExitStatus> exit;
  std::chrono::steady_clock::time_point exit_seen_at;
  std::vector<ReaderMessage> batch;
  while (true) {
    if (state.cancel_requested.load()) return end_cancelled(exit.has_value());

    if (ended < 2) {
      const auto received = channel->receive(batch, kReceiveStep);
      for (ReaderMessage& message : batch) {
        if (message.end) {
          ++ended;
          continue;
        }
        (message.stream == Stream::kStdout ? out : err).append_line(message.line);
        if (handler) handler(message.stream, message.line);
      }
      if (received == ReaderChannel::Receive::kClosed) ended = 2;
    } else if (!exit) {
      // Both streams are closed and the child runs on: sleep on its exit
      // rather than asking again and again.
      child.wait_exit_for(kReceiveStep);
    }

    if (!exit) {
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
    if (ended >= 2) break;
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

// The child-process runner of the jobs: starts a program in a process group
// of its own (stdin from /dev/null, stdout and stderr on pipes), hands every
// output line to the job's handler as it arrives, keeps a capped copy of both
// streams and obeys the job controls of JobState (pause before the start,
// suspend a child that starts while a pause is pending, kill the tree on
// cancel). One poll loop on the caller's thread reads both pipes: no reader
// threads, no queue, and no string per line.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/job_slot.hpp"
#include "process/unique_fd.hpp"

namespace korvinta::process {

enum class Stream { kStdout, kStderr };

inline constexpr std::size_t kStdoutCap = 32'000'000;
inline constexpr std::size_t kStderrCap = 200'000;
inline constexpr std::size_t kErrorLineCount = 18;
// What is kept of stdout for a caller that never reads it.
inline constexpr std::size_t kStdoutTailCap = 64 * 1024;

// Whether the caller reads the captured stdout: all of it up to kStdoutCap,
// or only its newest kStdoutTailCap bytes (a job that only follows its
// child's lines through the handler).
enum class StdoutCapture { kFull, kTail };

// A prepared command. The runner never goes through a shell.
struct Command {
  std::string program;  // an absolute path, or a bare name looked up on the child's PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  // Changes to the inherited environment, in order: a value sets the
  // variable, nothing removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// What a finished child wrote: each line followed by one "\n", the newest
// kept when a stream outgrew its cap.
struct CapturedOutput {
  std::string stdout_text;  // at most kStdoutCap bytes
  std::string stderr_text;  // at most kStderrCap bytes
};

// Called on the runner's thread for every line, in arrival order, never
// concurrently with itself. The line is already in the capture; the view is
// valid during the call only.
using LineHandler = std::function<void(Stream stream, std::string_view line)>;

// Runs the command to its end under the job controls of `state`. Errors:
// "已取消", "无法启动命令：{}", "无法查询命令状态：{}", "等待命令结束失败：{}",
// the last 18 non-blank lines of stderr, or "命令失败（退出码 {}）". A child
// ended by a signal is a failure (its code reads as 128 + the signal).
std::expected<CapturedOutput, std::string> run_process_streaming(const Command& command, JobState& state,
                                                                 const LineHandler& handler,
                                                                 StdoutCapture capture = StdoutCapture::kFull);
std::expected<CapturedOutput, std::string> run_process_captured(const Command& command, JobState& state);

// A text that keeps only its newest `cap` bytes, cut forward to a character
// boundary. Trimming moves the start mark and compacts the buffer only now
// and then, so appending a line costs the line, not the whole capture.
class CappedText {
 public:
  explicit CappedText(std::size_t cap) : cap_(cap) {}
  void append_line(std::string_view line);
  std::string_view view() const { return std::string_view(buffer_).substr(start_); }
  std::string take() &&;

 private:
  std::size_t cap_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// Appends the line and "\n" to `text` and trims its front to at most `cap`
// bytes, starting at a character boundary. Prefer CappedText for many lines:
// this trims the string itself every time.
void append_capped_line(std::string& text, std::string_view line, std::size_t cap);

// The last `n` non-blank lines of `text`, each trimmed of Unicode white
// space, joined with "\n"; empty when there is none.
std::string last_lines(std::string_view text, std::size_t n);

// "等待命令结束失败：{}" with the system's description of `error` (an errno).
std::string err_wait_failed(int error);

// Cuts a byte stream into lines as they arrive: a line ends at "\n", which
// is dropped with one "\r" before it; the last piece of a stream without a
// final "\n" loses one final "\r". Other "\r" stay, so a program that redraws
// a progress line yields all its redraws in one line. Invalid UTF-8 becomes
// U+FFFD; of a line longer than kStdoutCap only the newest bytes are kept.
// Lines are handed as views into the chunk (or into the splitter's own
// buffer for a line that spans chunks), valid during the call only.
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  void feed(std::string_view chunk, const Sink& sink);
  // The end of the stream: hands the unfinished last piece, if any.
  void finish(const Sink& sink);
  // A failed read: the unfinished piece is dropped.
  void drop() { release_pending(); }

 private:
  void emit(std::string_view line, bool known_ascii, const Sink& sink);
  void release_pending();
  std::string pending_;
  std::string repaired_;
};

}  // namespace korvinta::process

// Reading other processes in /proc from a test. A process may end at any
// moment: between the listing of /proc and the opening of its files, or
// while one is read (the kernel then answers ESRCH, or ENOENT once it is
// reaped). These readers take that as "gone" and never throw, so a walk
// counts what it could read. The files are read with plain open/read: the
// streams of the C++ library turn a failed read into an exception.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::testing {

// The whole of a /proc file, or nothing when it cannot be read: its process
// is gone or going, or the file is not ours to read (another user's environ).
inline std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// /proc/<pid>/<name>, as above.
inline std::optional<std::string> read_proc_file(pid_t pid, std::string_view name) {
  return read_proc_file("/proc/" + std::to_string(pid) + "/" + std::string(name));
}

// The processes listed in /proc now (some may be gone by the time they are read).
inline std::vector<pid_t> process_ids() {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  return pids;
}

// The processes whose /proc/<pid>/<name> could be read and satisfies `test`.
template <class Test>
std::vector<pid_t> processes_where(std::string_view name, Test&& test) {
  std::vector<pid_t> found;
  for (const pid_t pid : process_ids()) {
    if (const auto text = read_proc_file(pid, name); text && test(*text)) found.push_back(pid);
  }
  return found;
}

// The fields of /proc/<pid>/stat a test looks at.
struct ProcStat {
  std::string comm;
  char state = '?';  // 'R', 'S', 'T' when stopped, 'Z' for a zombie, ...
  pid_t ppid = 0;
};

// The stat of `pid`, or nothing when it is gone. The command name may hold
// blanks and parentheses, so the fields are read after the last ')'.
inline std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  const size_t open = text->find('(');
  const size_t close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > text->size()) return std::nullopt;
  ProcStat stat;
  stat.comm = text->substr(open + 1, close - open - 1);
  stat.state = (*text)[close + 2];
  const char* first = text->data() + close + 4;
  std::from_chars(first, text->data() + text->size(), stat.ppid);
  return stat;
}

}  // namespace korvinta::testing

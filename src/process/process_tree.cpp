#include "process/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <deque>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "process/unique_fd.hpp"

namespace korvinta::process {
namespace {

bool parse_field(std::string_view& rest, auto& value) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  rest.remove_prefix(start);
  const size_t end = std::min(rest.find(' '), rest.size());
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, value);
  if (ec != std::errc() || ptr != rest.data() + end) return false;
  rest.remove_prefix(end);
  return true;
}

bool skip_fields(std::string_view& rest, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    rest.remove_prefix(std::min(rest.find(' '), rest.size()));
  }
  return true;
}

// Reads "pid (comm) state ppid pgrp ... starttime ..." of /proc/<pid>/stat.
// The command name may hold blanks and parentheses, so the fields are counted
// from the last ')'.
std::expected<ProcessEntry, int> parse_stat(std::uint32_t pid, std::string_view text) {
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::unexpected(EINVAL);
  std::string_view rest = text.substr(close + 1);
  ProcessEntry entry;
  entry.pid = pid;
  const size_t state_at = rest.find_first_not_of(' ');
  if (state_at == std::string_view::npos) return std::unexpected(EINVAL);
  entry.state = rest[state_at];
  rest.remove_prefix(state_at + 1);
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
  if (!parse_field(rest, ppid) || !parse_field(rest, pgrp) || !parse_field(rest, session)) {
    return std::unexpected(EINVAL);
  }
  // tty_nr, tpgid, flags, minflt, cminflt, majflt, cmajflt, utime, stime,
  // cutime, cstime, priority, nice, num_threads, itrealvalue
  if (!skip_fields(rest, 15) || !parse_field(rest, entry.start_time)) return std::unexpected(EINVAL);
  entry.ppid = ppid > 0 ? static_cast<std::uint32_t>(ppid) : 0;
  entry.pgrp = pgrp > 0 ? static_cast<std::uint32_t>(pgrp) : 0;
  entry.session = session > 0 ? static_cast<std::uint32_t>(session) : 0;
  return entry;
}

int pidfd_open(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Signals the tree once: the root, its group as a whole (atomic against
// forks inside the group), then every member found by the walk. Answers
// whether any signal reached a process; `done` keeps the members already
// signalled (by pid and start time) so a repeated pass only adds new ones.
struct TreeSignaller {
  std::uint32_t root;
  int sig;
  std::set<std::pair<std::uint32_t, std::uint64_t>> done;
  bool any = false;

  // Answers true when the pass found a member not signalled before.
  bool pass() {
    const auto table = read_process_table();
    bool found_new = false;
    if (done.empty()) {
      if (root != static_cast<std::uint32_t>(::getpid()) && ::kill(static_cast<pid_t>(root), sig) == 0) any = true;
      const auto it = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == root; });
      if (it != table.end() && it->pgrp == root && root != static_cast<std::uint32_t>(::getpgrp()) &&
          ::kill(-static_cast<pid_t>(root), sig) == 0) {
        any = true;
      }
      done.emplace(root, 0);
    }
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (const std::uint32_t pid : process_tree_list(root, table)) {
      if (pid == root || pid == self) continue;
      const auto it = std::find_if(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
      if (!done.emplace(pid, it->start_time).second) continue;
      found_new = true;
      if (signal_seen_process(*it, sig)) any = true;
    }
    return found_new;
  }
};

}  // namespace

bool signal_seen_process(const ProcessEntry& seen, int sig) {
  UniqueFd pidfd(pidfd_open(seen.pid));
  if (!pidfd) return false;
  const auto now = read_process_entry(seen.pid);
  if (!now || now->start_time != seen.start_time) return false;
  return pidfd_send_signal(pidfd.get(), sig) == 0;
}

std::expected<ProcessEntry, int> read_process_entry(std::uint32_t pid) {
  char path[32];
  auto [end, ec] = std::to_chars(path, path + 16, pid);
  (void)ec;
  const std::string_view suffix = "/stat";
  std::string full = "/proc/" + std::string(path, end) + std::string(suffix);
  UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::unexpected(n < 0 ? errno : ESRCH);
  return parse_stat(pid, std::string_view(buffer, static_cast<size_t>(n)));
}

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> table;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
  if (!dir) return table;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::uint32_t pid = 0;
    const std::string_view name = entry->d_name;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || ptr != name.data() + name.size() || pid == 0) continue;
    if (auto process = read_process_entry(pid)) table.push_back(*process);
  }
  return table;
}

std::vector<std::uint32_t> process_tree_list(std::uint32_t root, const std::vector<ProcessEntry>& table) {
  std::vector<std::uint32_t> list{root};
  std::unordered_set<std::uint32_t> listed{root};
  // Appends the children of every listed process from `from` on, breadth first.
  const auto walk = [&](size_t from) {
    for (size_t i = from; i < list.size(); ++i) {
      const std::uint32_t current = list[i];
      for (const ProcessEntry& entry : table) {
        if (entry.ppid == current && entry.pid != entry.ppid && listed.insert(entry.pid).second) {
          list.push_back(entry.pid);
        }
      }
    }
  };
  walk(0);
  const bool root_leads_group =
      std::any_of(table.begin(), table.end(), [&](const ProcessEntry& e) { return e.pid == root && e.pgrp == root; });
  if (root_leads_group) {
    const size_t before = list.size();
    for (const ProcessEntry& entry : table) {
      if (entry.pgrp == root && listed.insert(entry.pid).second) list.push_back(entry.pid);
    }
    // A member whose parent has exited belongs to init now, but what it
    // started, in the group or out of it, is still part of the job.
    walk(before);
  }
  return list;
}

std::expected<void, std::string> set_process_tree_suspended(std::uint32_t root, bool suspend) {
  if (root == 0) return std::unexpected(std::string(kSuspendFailedText));
  TreeSignaller signaller{root, suspend ? SIGSTOP : SIGCONT, {}, false};
  // A member that was still running during a pass may have started a child
  // outside the group; with its parent stopped now, another pass catches it.
  for (int i = 0; i < 8 && signaller.pass() && suspend; ++i) {
  }
  if (!signaller.any) return std::unexpected(std::string(kSuspendFailedText));
  return {};
}

std::size_t end_recorded_group(std::uint32_t pid, std::uint64_t start_time, std::uint32_t session) {
  if (pid == 0) return 0;
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::set<std::pair<std::uint32_t, std::uint64_t>> seen;
  std::vector<ProcessEntry> stopped;
  // A member that ran during a pass may have started another: with every
  // member stopped, the next pass finds it.
  for (int pass = 0; pass < 8; ++pass) {
    const auto table = read_process_table();
    const auto child = std::ranges::find(table, pid, &ProcessEntry::pid);
    if (child != table.end() && child->start_time != start_time) break;  // another process has its pid
    // The child itself, a zombie too, holds the group's id: every member is
    // its group's. Without it, only its session tells its members.
    const bool child_there = child != table.end();
    bool found_new = false;
    for (const ProcessEntry& e : table) {
      if (e.state == 'Z' || e.state == 'X' || e.pid == self) continue;
      const bool member = e.pid == pid || (e.pgrp == pid && e.start_time >= start_time &&
                                           (child_there || (session != 0 && e.session == session)));
      if (!member || !seen.emplace(e.pid, e.start_time).second) continue;
      found_new = true;
      if (signal_seen_process(e, SIGSTOP)) stopped.push_back(e);
    }
    if (!found_new) break;
  }
  return static_cast<std::size_t>(
      std::ranges::count_if(stopped, [](const ProcessEntry& e) { return signal_seen_process(e, SIGKILL); }));
}

void kill_process_tree(std::uint32_t root) {
  if (root == 0) return;
  // Stop everything first: a stopped process starts nothing new, and none of
  // them runs on after its parent is gone.
  TreeSignaller stopper{root, SIGSTOP, {}, false};
  for (int i = 0; i < 8 && stopper.pass(); ++i) {
  }
  TreeSignaller killer{root, SIGKILL, {}, false};
  killer.pass();
}

}  // namespace korvinta::process

#include "process/left_outputs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/read_file.hpp"
#include "common/text.hpp"
#include "process/process_tree.hpp"

namespace korvinta::process {
namespace fs = std::filesystem;
namespace {

using common::LedgerEntry;
using common::LedgerKind;

std::string current_boot_id() {
  auto text = common::read_small_file("/proc/sys/kernel/random/boot_id", 128);
  const std::string_view id = text ? common::trim_unicode(*text) : std::string_view();
  return id.empty() ? std::string("unknown") : std::string(id);
}

bool owner_runs(const common::LedgerOwner& owner, const std::string& boot_id) {
  if (owner.boot_id != boot_id) return false;
  const auto now = read_process_entry(owner.pid);
  return now && now->start_time == owner.start_time;
}

// Whether what stands at the entry's path now is what was written down.
bool still_there(const LedgerEntry& entry, const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_dev) == entry.device && static_cast<std::uint64_t>(st.st_ino) == entry.inode;
}

// Whether the descriptor `fd` of process `pid` was opened for writing.
bool open_for_writing(const std::string& pid_dir, std::string_view fd) {
  const auto info = common::read_small_file(pid_dir + "/fdinfo/" + std::string(fd), 4096);
  if (!info) return false;
  const std::size_t at = info->find("flags:");
  if (at == std::string::npos) return false;
  std::string_view rest = std::string_view(*info).substr(at + 6);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  unsigned flags = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), flags, 8);
  if (ec != std::errc() || end == rest.data()) return false;
  return (flags & O_ACCMODE) != O_RDONLY;
}

// Whether one of the process's descriptors writes into the output `entry`
// (the file itself, or a file inside the folder).
bool writes_into(const std::string& pid_dir, const LedgerEntry& entry) {
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((pid_dir + "/fd").c_str()), &::closedir);
  if (!fds) return false;  // gone, or not ours to look at
  const std::string inside = entry.path.native() + "/";
  while (const dirent* item = ::readdir(fds.get())) {
    const std::string_view fd = item->d_name;
    if (fd == "." || fd == "..") continue;
    const std::string link = pid_dir + "/fd/" + std::string(fd);
    bool match = false;
    if (entry.kind == LedgerKind::kFile) {
      struct stat st {};
      match = ::stat(link.c_str(), &st) == 0 && still_there(entry, st);
    } else {
      char target[4096];
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
      match = n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with(inside);
    }
    if (match && open_for_writing(pid_dir, fd)) return true;
  }
  return false;
}

// Ends the processes of ours that still write into one of `left`, each
// started after the run that made it. A process that ends meanwhile is
// passed over.
std::size_t end_writers(const std::vector<LedgerEntry>& left) {
  std::size_t ended = 0;
  const auto self = static_cast<std::uint32_t>(::getpid());
  const uid_t uid = ::geteuid();
  for (const ProcessEntry& process : read_process_table()) {
    if (process.pid == self) continue;
    const std::string pid_dir = "/proc/" + std::to_string(process.pid);
    struct stat st {};
    if (::stat(pid_dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
    const bool writes = std::ranges::any_of(left, [&](const LedgerEntry& entry) {
      return process.start_time >= entry.owner.start_time && writes_into(pid_dir, entry);
    });
    if (writes && signal_seen_process(process, SIGKILL)) ++ended;
  }
  return ended;
}

// Removes the entry's output when it is still ours; answers whether nothing
// of it is left to clear.
bool remove_if_ours(const LedgerEntry& entry, std::size_t& removed) {
  struct stat st {};
  if (::lstat(entry.path.c_str(), &st) != 0) return true;
  const bool ours = still_there(entry, st) && st.st_uid == ::geteuid() &&
                    common::is_temporary_name(entry.path.filename().native(), entry.kind) &&
                    (entry.kind == LedgerKind::kFile ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
  if (!ours) return true;
  std::error_code error;
  if (entry.kind == LedgerKind::kFile) {
    fs::remove(entry.path, error);
  } else {
    fs::remove_all(entry.path, error);
  }
  if (error) return false;
  ++removed;
  return true;
}

}  // namespace

common::LedgerOwner current_ledger_owner() {
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto entry = read_process_entry(self);
  return {current_boot_id(), self, entry ? entry->start_time : 0};
}

LeftOutputsCleared clear_left_outputs(const common::OutputLedger& ledger) {
  LeftOutputsCleared cleared;
  std::error_code ec;
  if (!fs::exists(ledger.file(), ec)) return cleared;  // the usual start: nothing was left
  const std::string boot_id = current_boot_id();
  std::vector<LedgerEntry> left;
  for (auto& entry : ledger.entries()) {
    if (!owner_runs(entry.owner, boot_id)) left.push_back(std::move(entry));
  }
  if (left.empty()) return cleared;

  // A process of an earlier boot runs no more: only those of this one are
  // looked for, and only while their output is still there.
  std::vector<LedgerEntry> written;
  for (const auto& entry : left) {
    struct stat st {};
    if (entry.owner.boot_id == boot_id && ::lstat(entry.path.c_str(), &st) == 0 && still_there(entry, st)) {
      written.push_back(entry);
    }
  }
  if (!written.empty()) cleared.processes_ended = end_writers(written);

  std::vector<LedgerEntry> done;
  for (const auto& entry : left) {
    if (remove_if_ours(entry, cleared.removed)) done.push_back(entry);
  }
  ledger.strike_entries(done);
  return cleared;
}

}  // namespace korvinta::process

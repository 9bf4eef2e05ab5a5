#include "process/left_outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <system_error>
#include <unordered_map>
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

// The processes of this boot by pid, read once for the whole clearing. A
// process that has died but is not yet reaped (a run killed a moment ago
// whose parent has not waited for it) runs no more and writes nothing: it
// counts as gone.
class ProcessTable {
 public:
  ProcessTable() {
    for (const ProcessEntry& process : read_process_table()) {
      if (process.state != 'Z' && process.state != 'X') by_pid_.emplace(process.pid, process);
    }
  }
  // The process running now as `seen`: the same pid and start time.
  const ProcessEntry* find(const common::LedgerOwner& seen, const std::string& boot_id) const {
    if (seen.boot_id != boot_id) return nullptr;
    const auto it = by_pid_.find(seen.pid);
    return it != by_pid_.end() && it->second.start_time == seen.start_time ? &it->second : nullptr;
  }

 private:
  std::unordered_map<std::uint32_t, ProcessEntry> by_pid_;
};

// Whether what stands at the entry's path now is what was written down.
bool still_there(const LedgerEntry& entry, const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_dev) == entry.device && static_cast<std::uint64_t>(st.st_ino) == entry.inode;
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
  const std::vector<LedgerEntry> entries = ledger.entries();
  if (entries.empty()) return cleared;
  const std::string boot_id = current_boot_id();
  const ProcessTable processes;

  // The programs first, so none of them still writes an output that goes
  // next. A program is ended only as the very process that was started (a
  // later one with its pid started at another time); one of an earlier
  // boot runs no more.
  std::vector<LedgerEntry> done;
  for (const auto& entry : entries) {
    if (processes.find(entry.owner, boot_id) != nullptr) continue;  // its run is still going
    if (entry.kind == LedgerKind::kChild) {
      if (const ProcessEntry* child = processes.find(entry.child, boot_id);
          child != nullptr && signal_seen_process(*child, SIGKILL)) {
        ++cleared.processes_ended;
      }
      done.push_back(entry);
    }
  }
  for (const auto& entry : entries) {
    if (entry.kind == LedgerKind::kChild || processes.find(entry.owner, boot_id) != nullptr) continue;
    if (remove_if_ours(entry, cleared.removed)) done.push_back(entry);
  }
  ledger.strike_entries(done);
  return cleared;
}

LeftOutputsCleared clear_own_outputs(const common::OutputLedger& ledger) {
  LeftOutputsCleared cleared;
  std::vector<LedgerEntry> done;
  for (const auto& entry : ledger.entries()) {
    if (entry.kind == LedgerKind::kChild || entry.owner != ledger.self()) continue;
    if (remove_if_ours(entry, cleared.removed)) done.push_back(entry);
  }
  ledger.strike_entries(done);
  return cleared;
}

}  // namespace korvinta::process

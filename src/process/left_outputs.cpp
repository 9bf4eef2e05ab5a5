#include "process/left_outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/crypto.hpp"
#include "common/machine_id.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "process/process_tree.hpp"

namespace korvinta::process {
namespace fs = std::filesystem;
namespace {

using files::LedgerEntry;
using files::LedgerKind;
using files::LedgerOwner;

std::string current_boot_id() {
  auto text = common::read_small_file("/proc/sys/kernel/random/boot_id", 128);
  const std::string_view id = text ? common::trim_unicode(*text) : std::string_view();
  return id.empty() ? std::string("unknown") : std::string(id);
}

std::uint64_t current_pid_namespace() {
  struct stat st {};
  return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

// The processes of this boot by pid, read once for the whole clearing. A
// process that has died but is not yet reaped (a run killed a moment ago
// whose parent has not waited for it) runs no more and writes nothing: it
// counts as gone.
class ProcessTable {
 public:
  explicit ProcessTable(std::string boot_id) : boot_id_(std::move(boot_id)) {
    for (const ProcessEntry& process : read_process_table()) {
      if (process.state != 'Z' && process.state != 'X') by_pid_.emplace(process.pid, process);
    }
  }
  // Whether the process `seen` (the same pid and start time, of this boot)
  // runs now.
  bool runs(const LedgerOwner& seen) const {
    if (seen.boot_id != boot_id_) return false;
    const auto it = by_pid_.find(seen.pid);
    return it != by_pid_.end() && it->second.start_time == seen.start_time;
  }

 private:
  std::string boot_id_;
  std::unordered_map<std::uint32_t, ProcessEntry> by_pid_;
};

// Whether `owner` ran where `self` runs: a machine or namespace not known
// (an entry of an earlier ledger) counts as the same.
bool same_place(const LedgerOwner& owner, const LedgerOwner& self) {
  const bool machine = owner.machine.empty() || self.machine.empty() || owner.machine == self.machine;
  const bool ns = owner.pid_namespace == 0 || self.pid_namespace == 0 || owner.pid_namespace == self.pid_namespace;
  return machine && ns;
}

// What became of an entry's output.
enum class Output { kCleared, kKept, kUnreachable };

// The file system of `path` was mounted anew since the entry was written
// (its files numbered anew): another boot, another device, or another mount.
bool mounted_anew(const LedgerEntry& entry, const struct stat& st, const LedgerOwner& self) {
  if (entry.owner.boot_id != self.boot_id) return true;
  if (static_cast<std::uint64_t>(st.st_dev) != entry.device) return true;
  if (entry.mount.empty()) return false;
  const std::string now = files::mount_of(entry.path);
  return !now.empty() && now[0] == entry.mount[0] && now != entry.mount;
}

// Removes the entry's output when it is still ours. `named_elsewhere`: another
// entry of the ledger names the same path.
Output clear_output(const LedgerEntry& entry, const LedgerOwner& self, bool named_elsewhere, std::size_t& removed) {
  struct stat st {};
  if (::lstat(entry.path.c_str(), &st) != 0) {
    // Gone, when the folder it was in is there, on the file system it was
    // made on. A folder that cannot be reached now (a stick unplugged, a
    // share away, only the empty mount point left) may still hold it.
    if (errno != ENOENT) return Output::kUnreachable;
    struct stat folder {};
    const bool reachable = ::stat(entry.path.parent_path().c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
                           static_cast<std::uint64_t>(folder.st_dev) == entry.device;
    return reachable ? Output::kCleared : Output::kUnreachable;
  }
  const bool same_file =
      static_cast<std::uint64_t>(st.st_dev) == entry.device && static_cast<std::uint64_t>(st.st_ino) == entry.inode;
  // On a file system mounted anew the numbers say nothing; the name is one
  // only this program makes, at random, and never leaves behind.
  const bool identified = same_file || (!named_elsewhere && mounted_anew(entry, st, self));
  const bool ours = identified && st.st_uid == ::geteuid() &&
                    files::is_temporary_name(entry.path.filename().native(), entry.kind) &&
                    (entry.kind == LedgerKind::kFile ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
  if (!ours) return Output::kCleared;
  std::error_code error;
  if (entry.kind == LedgerKind::kFile) {
    fs::remove(entry.path, error);
  } else {
    fs::remove_all(entry.path, error);
  }
  if (error) return Output::kKept;
  ++removed;
  return Output::kCleared;
}

// How many entries name each path: a path named twice may be another run's
// output that took the name since.
class PathCounts {
 public:
  explicit PathCounts(const std::vector<LedgerEntry>& entries) {
    for (const auto& e : entries) {
      if (e.kind != LedgerKind::kChild) ++counts_[e.path.native()];
    }
  }
  bool named_elsewhere(const LedgerEntry& entry) const { return counts_.at(entry.path.native()) > 1; }

 private:
  std::unordered_map<std::string, std::size_t> counts_;
};

}  // namespace

std::string machine_owner_name(const std::optional<std::string>& machine_id, const std::string& boot_id) {
  if (!machine_id) return "boot-" + boot_id;
  return common::sha256_hex("korvinta temporary outputs\n" + *machine_id).substr(0, 32);
}

files::LedgerOwner current_ledger_owner() {
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto entry = read_process_entry(self);
  std::string boot = current_boot_id();
  std::string machine = machine_owner_name(common::this_machine_id(), boot);
  return {std::move(boot), self, entry ? entry->start_time : 0, std::move(machine), current_pid_namespace()};
}

LeftOutputsCleared clear_left_outputs(const files::OutputLedger& ledger, std::chrono::system_clock::time_point now) {
  LeftOutputsCleared cleared;
  std::error_code ec;
  if (!fs::exists(ledger.file(), ec) && !fs::exists(ledger.older_file(), ec)) return cleared;  // the usual start
  const std::vector<LedgerEntry> entries = ledger.entries();
  if (entries.empty()) return cleared;
  const LedgerOwner& self = ledger.self();
  const ProcessTable processes(self.boot_id);
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto life = std::chrono::duration_cast<std::chrono::seconds>(kForeignEntryLife).count();

  // Which entries a run that is gone wrote. One of another machine or
  // namespace may be of a run still going there: its pid means nothing here.
  std::vector<const LedgerEntry*> gone;
  for (const auto& entry : entries) {
    if (!same_place(entry.owner, self)) {
      if (entry.recorded_at == 0 || now_seconds - entry.recorded_at <= life) {
        ++cleared.foreign_kept;
        continue;
      }
    } else if (processes.runs(entry.owner)) {
      continue;  // its run is still going
    }
    gone.push_back(&entry);
  }

  // The programs first, so none of them still writes an output that goes
  // next. A program is ended only as the very process that was started (a
  // later one with its pid started at another time), with what it started
  // in its group; one of an earlier boot, another machine or namespace runs
  // no more, or not here.
  std::vector<LedgerEntry> done;
  for (const LedgerEntry* entry : gone) {
    if (entry->kind != LedgerKind::kChild) continue;
    if (same_place(entry->owner, self) && entry->child.boot_id == self.boot_id) {
      cleared.processes_ended += end_recorded_group(entry->child.pid, entry->child.start_time);
    }
    done.push_back(*entry);
  }
  const PathCounts paths(entries);
  for (const LedgerEntry* entry : gone) {
    if (entry->kind == LedgerKind::kChild) continue;
    switch (clear_output(*entry, self, paths.named_elsewhere(*entry), cleared.removed)) {
      case Output::kCleared: done.push_back(*entry); break;
      case Output::kUnreachable: ++cleared.unreachable_kept; break;
      case Output::kKept: break;
    }
  }
  ledger.strike_entries(done);
  if (cleared.foreign_kept > 0) {
    std::fprintf(stderr, "%s: %zu entries of runs on another machine or in another PID namespace left alone\n",
                 ledger.file().c_str(), cleared.foreign_kept);
  }
  return cleared;
}

LeftOutputsCleared clear_own_outputs(const files::OutputLedger& ledger) {
  LeftOutputsCleared cleared;
  std::vector<LedgerEntry> done;
  const std::vector<LedgerEntry> entries = ledger.entries();
  const PathCounts paths(entries);
  for (const auto& entry : entries) {
    if (entry.kind == LedgerKind::kChild || entry.owner != ledger.self()) continue;
    if (clear_output(entry, ledger.self(), paths.named_elsewhere(entry), cleared.removed) == Output::kCleared) {
      done.push_back(entry);
    }
  }
  ledger.strike_entries(done);
  return cleared;
}

}  // namespace korvinta::process

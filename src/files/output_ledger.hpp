// The temporary outputs of the programs our jobs start (a ProgramOutput's
// file, a StagingFolder, a run's own work folder) and those programs
// themselves, written down in a small file in the data folder before the
// program may write them or once it started, and struck off once they were
// committed or removed, or the program was reaped. A run that crashed, was
// killed or lost its power never got to do that: the next start finds them
// here, ends such a program when it still runs and clears the outputs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::files {

enum class LedgerKind { kFile, kFolder, kChild };

// A process, told apart from a later one with the same pid by its start
// time (clock ticks after boot) and the boot it ran in. Its pid means
// something only on its machine and in its PID namespace: a data folder
// shared over the network, or by containers, holds entries of processes
// this one cannot see.
struct LedgerOwner {
  std::string boot_id;
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  // The machine, by an application-specific hash of its machine id; empty
  // when not known (an entry written before entries named it), which counts
  // as this machine.
  std::string machine;
  // The inode of the PID namespace; 0 when not known, which counts as this
  // namespace.
  std::uint64_t pid_namespace = 0;
  bool operator==(const LedgerOwner&) const = default;
};

struct LedgerEntry {
  LedgerKind kind = LedgerKind::kFile;
  // A file or folder: where it was made.
  std::filesystem::path path;
  // What was made there, so that nothing else that later took the name is
  // ever taken for it.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The run that wrote the entry.
  LedgerOwner owner;
  // A child: the program the owner started (in the owner's boot, machine
  // and namespace).
  LedgerOwner child;
  // When it was written down, in seconds since 1970; 0 when not known.
  std::int64_t recorded_at = 0;
  // A file or folder: the mount it was made on (mount_of); empty when not
  // known. A file system mounted anew numbers its files anew.
  std::string mount;
  bool operator==(const LedgerEntry&) const = default;
};

// The mount that `path` (not followed) lies on, as the kernel names it:
// "u<id>" for an id that no later mount of this boot takes, "m<id>" for one
// that a later mount may take again; empty when the kernel does not say.
std::string mount_of(const std::filesystem::path& path);

// The most a ledger is read of at a time: thousands of entries, far more
// than crashed runs ever leave. What lies beyond is said in the log and
// kept as it is, behind the entries read, so a later start gets to it once
// those were cleared.
inline constexpr std::size_t kMaxLedgerBytes = 1 << 20;
// A ledger with less room than this left takes no more records: what it
// holds moves to the older ledger beside it (its file name and ".old"),
// lines that do not read left out, and a new ledger begins. Far more than
// one entry needs (a path is at most 4096 bytes, 12 KiB escaped).
inline constexpr std::size_t kLedgerRoom = 64 << 10;

// One entry a line: "v2 file|folder machine=<machine> ns=<PID namespace>
// boot=<boot id> pid=<pid> start=<start time> at=<recorded at>
// dev=<device> ino=<inode> mnt=<mount> path=<path>", the path's bytes as they are but
// for "%", control characters and DEL, written %XX; "v2 child machine=…
// ns=… boot=… pid=… start=… at=… child=<child's pid> child-start=<child's
// start time>". An unknown machine is written "-". The lines of earlier
// ledgers ("file|folder <device> <inode> <boot id> <pid> <start time>
// <path>", "child <boot id> <pid> <start time> <child's pid> <child's start
// time>") still read, with machine, namespace, time and mount unknown. An
// unknown mount is written "-".
std::string format_ledger(std::span<const LedgerEntry> entries);
// The entries of a ledger's text; a line that does not read is skipped.
std::vector<LedgerEntry> parse_ledger(std::string_view text);

// How every temporary file and folder name of ours begins, then six random
// letters or digits (mkstemp's "XXXXXX"). Short on purpose: the target's own
// name may already be at the system's limit of 255 bytes.
inline constexpr std::string_view kTemporaryPrefix = ".kv-";
inline constexpr std::size_t kTemporaryRandomPart = 6;

// Whether a file or folder name is one our temporary names take: the prefix,
// six letters or digits, and for a file the extension it may end in.
bool is_temporary_name(std::string_view name, LedgerKind kind);

// The ledger file of one process: every change reads the file, changes it
// and writes it back whole (through a temporary file and a rename) under a
// lock file beside it, so the processes and threads that share it never
// lose each other's entries. A ledger that is full, or holds what does not
// read, never refuses a record: it moves to the older ledger (see
// kLedgerRoom), whose entries are read and struck off with the ledger's.
class OutputLedger {
 public:
  OutputLedger(std::filesystem::path file, LedgerOwner self) : file_(std::move(file)), self_(std::move(self)) {}

  const std::filesystem::path& file() const { return file_; }
  // The older ledger: what a full ledger held.
  std::filesystem::path older_file() const { return file_.native() + ".old"; }
  const LedgerOwner& self() const { return self_; }

  // Writes down, as this process's, what was just made at `path` (its
  // identity is read here). Errors are the system's text.
  std::expected<void, std::string> record(LedgerKind kind, const std::filesystem::path& path) const;
  // Strikes this process's entry of `path` off; nothing when there is none.
  void strike(const std::filesystem::path& path) const;
  // Writes down, as this process's, the program it just started (not reaped
  // yet, so the pid is still that program's), and strikes it off once it
  // was reaped.
  std::expected<void, std::string> record_child(std::uint32_t pid, std::uint64_t start_time) const;
  void strike_child(std::uint32_t pid, std::uint64_t start_time) const;
  // This process's own private folder (a temporary name, mode 0700) in
  // `parent`: the one an earlier call made, while it still stands, else a
  // new one, written down as this process's. Errors are the system's text.
  std::expected<std::filesystem::path, std::string> own_folder(const std::filesystem::path& parent) const;
  // Every entry, whoever wrote it: the ledger's, then the older ledger's.
  std::vector<LedgerEntry> entries() const;
  // Strikes exactly these entries off, whoever wrote them.
  void strike_entries(std::span<const LedgerEntry> done) const;

 private:
  using Change = std::function<bool(std::vector<LedgerEntry>&)>;
  // Runs `change` on the ledger's entries under the lock; writes them back
  // when it answers true (the file goes when no entry is left). A change
  // that may add an entry to a full ledger first moves the ledger's entries
  // to the older ledger and runs on none.
  std::expected<void, std::string> update(const Change& change, bool may_grow) const;
  // Runs `change` on the ledger and then on the older ledger, each written
  // back when it answers true, under one hold of the lock.
  void update_both(const Change& change) const;

  std::filesystem::path file_;
  LedgerOwner self_;
};

}  // namespace korvinta::files

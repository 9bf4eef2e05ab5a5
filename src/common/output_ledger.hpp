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

namespace korvinta::common {

enum class LedgerKind { kFile, kFolder, kChild };

// A process, told apart from a later one with the same pid by its start
// time (clock ticks after boot) and the boot it ran in.
struct LedgerOwner {
  std::string boot_id;
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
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
  // A child: the program the owner started (in the owner's boot).
  LedgerOwner child;
  bool operator==(const LedgerEntry&) const = default;
};

// The most a ledger is read of at a time: thousands of entries, far more
// than crashed runs ever leave. What lies beyond is said in the log and
// kept as it is, behind the entries read, so a later start gets to it once
// those were cleared; no record makes the ledger grow past the cap.
inline constexpr std::size_t kMaxLedgerBytes = 1 << 20;

// One entry a line: "file|folder <device> <inode> <boot id> <pid> <start
// time> <path>", the path's bytes as they are but for "%", control
// characters and DEL, written %XX; "child <boot id> <pid> <start time>
// <child's pid> <child's start time>".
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
// lose each other's entries.
class OutputLedger {
 public:
  OutputLedger(std::filesystem::path file, LedgerOwner self) : file_(std::move(file)), self_(std::move(self)) {}

  const std::filesystem::path& file() const { return file_; }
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
  // Every entry, whoever wrote it.
  std::vector<LedgerEntry> entries() const;
  // Strikes exactly these entries off, whoever wrote them.
  void strike_entries(std::span<const LedgerEntry> done) const;

 private:
  // Runs `change` on the entries under the lock; writes them back when it
  // answers true (the file goes when no entry is left).
  std::expected<void, std::string> update(const std::function<bool(std::vector<LedgerEntry>&)>& change) const;

  std::filesystem::path file_;
  LedgerOwner self_;
};

}  // namespace korvinta::common

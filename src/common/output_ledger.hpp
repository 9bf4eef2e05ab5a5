// The temporary outputs of the programs our jobs start (a ProgramOutput's
// file, a StagingFolder), written down in a small file in the data folder
// before the program may write them, and struck off once they were
// committed or removed. A run that crashed, was killed or lost its power
// never got to remove them: the next start finds them here and clears them.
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

enum class LedgerKind { kFile, kFolder };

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
  std::filesystem::path path;
  // What was made there, so that nothing else that later took the name is
  // ever taken for it.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  LedgerOwner owner;
  bool operator==(const LedgerEntry&) const = default;
};

// One entry a line: "file|folder <device> <inode> <boot id> <pid> <start
// time> <path>", the path's bytes as they are but for "%", control
// characters and DEL, written %XX.
std::string format_ledger(std::span<const LedgerEntry> entries);
// The entries of a ledger's text; a line that does not read is skipped.
std::vector<LedgerEntry> parse_ledger(std::string_view text);

// Whether a file or folder name is one our temporary names take: ".kv-",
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

// Clearing what runs that have ended left behind: the entries of the output
// ledger whose writer no longer runs. The next start does it, off the
// window's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "files/output_ledger.hpp"

namespace korvinta::process {

// This process as the writer of ledger entries: its boot, pid and start
// time, its machine (machine_owner_name of the machine id) and its PID
// namespace.
files::LedgerOwner current_ledger_owner();

// How the ledger names a machine: an application-specific hash of its
// machine id, so the id itself is never stored; without one, the boot
// (another boot then counts as another machine, and what it left waits the
// week below).
std::string machine_owner_name(const std::optional<std::string>& machine_id, const std::string& boot_id);

// How long an entry of another machine or PID namespace is left alone: its
// run may still be going there, which this one cannot see. Older than this,
// it counts as a run that is gone.
inline constexpr std::chrono::hours kForeignEntryLife{7 * 24};

// What clear_left_outputs did.
struct LeftOutputsCleared {
  std::size_t removed = 0;
  std::size_t processes_ended = 0;
  // Entries of another machine or PID namespace, left alone.
  std::size_t foreign_kept = 0;
  // Entries whose folder cannot be reached now, kept for a later start.
  std::size_t unreachable_kept = 0;
};

// For every entry of the ledger whose writer is no longer running (another
// process or a later boot has its pid, or none does), as the ledger's owner
// sees it (its boot, machine and PID namespace):
// - a program it started that still runs, the very process (the same pid
//   and start time), is ended with every member of its process group that
//   started after it (an older member is none of its descendants);
// - an output is removed if it is still the one written down (the same file
//   or folder, or on a file system mounted anew since, which numbers its
//   files anew, one of our temporary names that no other entry names), ours,
//   a regular file or a folder under our temporary name;
// - the entry is struck off, unless the output's folder cannot be reached
//   now (unplugged, a share away, only the empty mount point there).
// Entries of another machine or PID namespace are left alone, and said in
// the log, until they are older than kForeignEntryLife. No process is ever
// ended for a file it has open, and anything else of an output's name, and
// the entries of runs still going (a second window), are never touched. The
// processes are read once, whatever the number of entries.
LeftOutputsCleared clear_left_outputs(const files::OutputLedger& ledger,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What this run still has written down of its own outputs when it ends (its
// work folder), removed and struck off as above. For the program's end,
// once no job runs; its programs' entries are left to the next start.
LeftOutputsCleared clear_own_outputs(const files::OutputLedger& ledger);

}  // namespace korvinta::process

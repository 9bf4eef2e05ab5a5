// Clearing what runs that have ended left behind: the entries of the output
// ledger whose writer no longer runs. The next start does it, off the
// window's thread.
#pragma once

#include <cstddef>

#include "common/output_ledger.hpp"

namespace korvinta::process {

// This process as the writer of ledger entries.
common::LedgerOwner current_ledger_owner();

// What clear_left_outputs did.
struct LeftOutputsCleared {
  std::size_t removed = 0;
  std::size_t processes_ended = 0;
};

// For every entry of the ledger whose writer is no longer running (another
// process or a later boot has its pid, or none does): a program it started
// that still runs, the very process (the same pid and start time, in this
// boot), is ended; an output is removed if it is still the one written down
// (the same file or folder, ours, a regular file or a folder under our
// temporary name); the entry is struck off. No process is ever ended for a
// file it has open, and anything else of an output's name, and the entries
// of runs still going (a second window), are never touched. The processes
// are read once, whatever the number of entries.
LeftOutputsCleared clear_left_outputs(const common::OutputLedger& ledger);

// What this run still has written down of its own outputs when it ends (its
// work folder), removed and struck off as above. For the program's end,
// once no job runs; its programs' entries are left to the next start.
LeftOutputsCleared clear_own_outputs(const common::OutputLedger& ledger);

}  // namespace korvinta::process

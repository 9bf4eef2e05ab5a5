// Clearing what runs that have ended left of their programs' temporary
// outputs: the entries of the output ledger whose writer no longer runs.
// The next start does it, off the window's thread.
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
// process or a later boot has its pid, or none does): first ends each
// process of ours started after that writer that still holds the output
// open for writing (a child that outlived it, or one it started), then
// removes the output if it is still the one written down (the same file or
// folder, ours, a regular file or a folder under our temporary name) and
// strikes the entry off. Anything else of that name, and the entries of
// runs still going (a second window), are never touched.
LeftOutputsCleared clear_left_outputs(const common::OutputLedger& ledger);

}  // namespace korvinta::process

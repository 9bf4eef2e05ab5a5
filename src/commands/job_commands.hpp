// pause_job, resume_job and cancel_job: the page's controls of whatever job
// holds the slot. They act only on the job-control fields of JobState and on
// the process tree of the job's current child; they never fail.
//
// Each sets its flags on the calling thread (the window's, where the page's
// calls arrive) and answers at once when no process tree is to be signalled,
// which is the common case: a resume at the end of every job, a pause or a
// cancel between two children. Signalling a tree reads the whole process
// table, so that part is handed back as the PoolWork to run on the
// asynchronous pool, and the call is answered after it.
#pragma once

#include "commands/command_table.hpp"
#include "process/job_slot.hpp"

namespace korvinta::commands {

[[nodiscard]] PoolWork pause_job(JobState& state);
[[nodiscard]] PoolWork resume_job(JobState& state);
[[nodiscard]] PoolWork cancel_job(JobState& state);

// Registers the three as quick asynchronous commands that answer null.
void register_job_commands(CommandTable& table);

}  // namespace korvinta::commands

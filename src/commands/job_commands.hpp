// pause_job, resume_job and cancel_job: the page's controls of whatever job
// holds the slot. They act only on the job-control fields of JobState and on
// the process tree of the job's current child; they never fail.
#pragma once

#include "commands/command_table.hpp"
#include "process/job_slot.hpp"

namespace korvinta::commands {

void pause_job(JobState& state);
void resume_job(JobState& state);
void cancel_job(JobState& state);

// Registers the three as asynchronous commands that answer null.
void register_job_commands(CommandTable& table);

}  // namespace korvinta::commands

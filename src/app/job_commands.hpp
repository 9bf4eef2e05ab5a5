// pause_job, resume_job and cancel_job: the page's controls of whatever job
// holds the slot. They act only on the job-control fields of AppState and on
// the process tree of the job's current child; they never fail.
#pragma once

#include "app/command_table.hpp"
#include "process/app_state.hpp"

namespace korvinta::app {

void pause_job(AppState& state);
void resume_job(AppState& state);
void cancel_job(AppState& state);

// Registers the three as asynchronous commands that answer null.
void register_job_commands(CommandTable& table);

}  // namespace korvinta::app

// tidy_subtitles: the AI tidy job as the page calls it.
#pragma once

#include <memory>

#include "account/client.hpp"
#include "commands/command_table.hpp"
#include "subtitle_ai/tidy_job.hpp"

namespace korvinta::subtitle_ai {

// The job's sign-in, device identifier and service address from the account
// client; the client of AiClientSettings' defaults.
TidyEnvironment tidy_environment(std::shared_ptr<account::AccountClient> account);

// A job; before it asks for the slot, a stored sign-in that is due is
// refreshed (the outcome is dropped), so a sign-in that expired meanwhile
// makes the job ask the user to sign in again.
void register_commands(commands::CommandTable& table);
void register_commands(commands::CommandTable& table, std::shared_ptr<account::AccountClient> account,
                       std::function<TidyEnvironment()> environment);

}  // namespace korvinta::subtitle_ai

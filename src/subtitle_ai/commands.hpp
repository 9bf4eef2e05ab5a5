// tidy_subtitles: the AI tidy job as the page calls it; test_ai_service and
// list_ai_models: the settings page's tries of the chosen service.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "account/client.hpp"
#include "ai_service/store.hpp"
#include "commands/command_table.hpp"
#include "subtitle_ai/tidy_job.hpp"

namespace korvinta::subtitle_ai {

// The job's sign-in, device identifier and service address from the account
// client; the client of AiClientSettings' defaults.
TidyEnvironment tidy_environment(std::shared_ptr<account::AccountClient> account);

// The environment of the service the user chose: the account road above, or
// the own service with its key, model, chunk weight, ten-minute requests and
// `proxy` (the page's proxy text, "" for none) for an address on another
// machine. An own service without address or model fails the job at once.
TidyEnvironment service_environment(std::shared_ptr<account::AccountClient> account,
                                    const ai_service::ServiceSettings& settings, std::string_view proxy);

// The environment of one call, from the page's proxy text ("" for none).
using EnvironmentFactory = std::function<TidyEnvironment(std::string_view proxy)>;

// tidy_subtitles is a job; before it asks for the slot, a stored sign-in
// that is due is refreshed (the outcome is dropped), so a sign-in that
// expired meanwhile makes the job ask the user to sign in again; not while
// the own service is chosen (`store` null: the account's road always).
// test_ai_service and list_ai_models run on the blocking pool. All three
// take the page's effective proxy as an optional `proxy`.
void register_commands(commands::CommandTable& table);
void register_commands(commands::CommandTable& table, std::shared_ptr<account::AccountClient> account,
                       std::function<TidyEnvironment()> environment);
void register_commands(commands::CommandTable& table, std::shared_ptr<account::AccountClient> account,
                       std::shared_ptr<ai_service::ServiceStore> store, EnvironmentFactory environment);

}  // namespace korvinta::subtitle_ai

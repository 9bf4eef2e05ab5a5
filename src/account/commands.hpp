// The account commands of the page, the application's one account client,
// and the set-up hook that starts the periodic refresh.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "account/client.hpp"
#include "commands/command_table.hpp"

namespace korvinta::account {

// The settings of this build: the built-in site (moved to loopback by
// KORVINTA_TEST_ACCOUNT_BASE_URL in a test build), the stored sign-in in the
// application data folder, this computer's device sources, the desktop
// opener, libcurl and standard error.
AccountSettings application_account_settings();

// Where the sign-in is stored: "account.json" in the application data
// folder; nothing without a safe data folder.
std::optional<std::filesystem::path> stored_session_file();

// The application's account client, made on first use.
std::shared_ptr<AccountClient> application_account_client();

// account_status and account_login_cancel are answered at once on the
// window's thread; account_login_reopen and account_open_page wait for the
// browser's opener, and account_login_start, account_logout, account_usage
// and account_refresh for the service, on a blocking worker (the last four
// reject with ApiError records).
void register_commands(commands::CommandTable& table);
void register_commands(commands::CommandTable& table, std::shared_ptr<AccountClient> client);

// The set-up hook: starts the periodic refresh of the application's client
// and returns at once.
void account_refresh_hook(const AppHandle& app, const commands::CommandRuntime& runtime);

AccountExecutors account_executors(const commands::CommandRuntime& runtime);

}  // namespace korvinta::account

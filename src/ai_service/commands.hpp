// The commands of the AI service settings: ai_service_status and
// save_ai_service (the requests that try the service are the tidy module's).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "ai_service/store.hpp"
#include "commands/command_table.hpp"

namespace korvinta::ai_service {

// "ai-service.json" in the application data folder; nothing without a safe
// data folder.
std::optional<std::filesystem::path> stored_settings_file();

// The application's store, made on first use: the file above, and the
// account service of the build (moved to loopback by
// KORVINTA_TEST_ACCOUNT_BASE_URL in a test build) deciding the default.
std::shared_ptr<ServiceStore> application_service_store();

// Both answer the status record; they read and write a small file, so they
// run on the blocking pool, never on the window's thread.
void register_commands(commands::CommandTable& table);
void register_commands(commands::CommandTable& table, std::shared_ptr<ServiceStore> store);

}  // namespace korvinta::ai_service

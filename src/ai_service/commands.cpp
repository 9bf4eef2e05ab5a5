#include "ai_service/commands.hpp"

#include "account/service.hpp"
#include "platform/app_folders.hpp"

namespace korvinta::ai_service {

namespace {

constexpr std::string_view kSettingsName = "ai-service.json";

}  // namespace

std::optional<std::filesystem::path> stored_settings_file() {
  auto folder = platform::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / kSettingsName;
}

std::shared_ptr<ServiceStore> application_service_store() {
  static const std::shared_ptr<ServiceStore> store = [] {
    StoreSettings settings;
    if (auto file = stored_settings_file()) settings.file = *file;
    settings.prepare_folder = []() -> std::expected<void, std::string> {
      auto folder = platform::ensure_app_data_dir();
      if (!folder) return std::unexpected(std::move(folder.error()));
      return {};
    };
    settings.account_built_in = account::usable_service_url(account::built_in_site()).has_value();
    return std::make_shared<ServiceStore>(std::move(settings));
  }();
  return store;
}

void register_commands(commands::CommandTable& table) { register_commands(table, application_service_store()); }

void register_commands(commands::CommandTable& table, std::shared_ptr<ServiceStore> store) {
  using commands::args;
  using commands::arg::record;
  const commands::WorkerFailure died("{}");
  table.add_blocking("ai_service_status", died, args(), [store] { return store->status(); });
  table.add_blocking("save_ai_service", died, args(record<ServiceChange>("service")),
                     [store](const ServiceChange& change) -> std::expected<nlohmann::ordered_json, std::string> {
                       auto saved = store->save(change);
                       if (!saved) return std::unexpected(std::move(saved.error()));
                       return status_json(*saved, store->account_built_in());
                     });
}

}  // namespace korvinta::ai_service

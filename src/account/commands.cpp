#include "account/commands.hpp"

#include <cstdio>

#include "account/http_client.hpp"
#include "platform/app_folders.hpp"
#include "platform/desktop.hpp"

namespace korvinta::account {

namespace {

constexpr std::string_view kStoredSessionName = "account.json";

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void log_to_stderr(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

std::optional<std::filesystem::path> stored_session_file() {
  auto folder = platform::app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / kStoredSessionName;
}

AccountSettings application_account_settings() {
  AccountSettings settings;
  settings.site = built_in_site();
  settings.make_http_client = &make_account_http_client;
  // With no safe data folder there is no stored sign-in: an empty name
  // reads as nothing, and storing fails in prepare_folder first.
  if (auto file = stored_session_file()) settings.state.file = *file;
  settings.state.prepare_folder = []() -> std::expected<void, std::string> {
    auto folder = platform::ensure_app_data_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return {};
  };
  settings.state.now_ms = &wall_clock_ms;
  settings.state.log = &log_to_stderr;
  settings.device = system_device_sources();
  settings.open_url = [](const std::string& address) { return platform::open_with_desktop(address); };
  return settings;
}

std::shared_ptr<AccountClient> application_account_client() {
  static const std::shared_ptr<AccountClient> client = std::make_shared<AccountClient>(application_account_settings());
  return client;
}

AccountExecutors account_executors(const commands::CommandRuntime& runtime) {
  return AccountExecutors{runtime.async, runtime.blocking};
}

void register_commands(commands::CommandTable& table) { register_commands(table, application_account_client()); }

void register_commands(commands::CommandTable& table, std::shared_ptr<AccountClient> client) {
  using commands::args;
  using commands::arg::str;
  // The four commands that talk to the service block their thread for up to
  // the request's time-out, so their bodies run on the blocking pool; the
  // task pool stays free for the job controls.
  const commands::WorkerFailure died("{}");

  table.add_sync("account_status", args(), [client] { return client->account_status_snapshot(); });
  table.add_sync("account_login_cancel", args(), [client] { return client->cancel_sign_in(); });
  // These two start the browser (a program looked for on PATH), which stays
  // off the window's thread.
  table.add_blocking("account_login_reopen", died, args(), [client] { return client->reopen_sign_in_page(); });
  table.add_blocking("account_open_page", died, args(str("page")),
                     [client](std::string page) { return client->open_account_page(page); });

  table.add_blocking("account_login_start", died, args(commands::arg::app(), commands::arg::runtime()),
                     [client](const AppHandle& handle, const commands::CommandRuntime& runtime) {
                       return client->account_login_start(handle, account_executors(runtime));
                     });
  table.add_blocking("account_logout", died, args(), [client] { return client->account_logout(); });
  table.add_blocking("account_usage", died, args(), [client] { return client->account_usage(); });
  table.add_blocking("account_refresh", died, args(), [client] { return client->account_refresh(); });
}

void account_refresh_hook(const AppHandle& app, const commands::CommandRuntime& runtime) {
  application_account_client()->account_refresh_loop(app, account_executors(runtime));
}

}  // namespace korvinta::account

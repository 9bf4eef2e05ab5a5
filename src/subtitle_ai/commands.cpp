#include "subtitle_ai/commands.hpp"

#include "account/commands.hpp"
#include "account/service.hpp"

namespace korvinta::subtitle_ai {

TidyEnvironment tidy_environment(std::shared_ptr<account::AccountClient> account) {
  TidyEnvironment env;
  env.session_token = [account] { return account->state().stored_session_token(); };
  env.device_id = [account] { return account->device_id(); };
  env.ai_address = [account]() -> std::expected<std::string, std::string> {
    auto base = account::usable_service_url(account->site());
    if (!base) return std::unexpected(std::move(base.error().message));
    return account::ai_service_url(account->site());
  };
  env.site_name = account::site_display_name(account->site());
  return env;
}

void register_commands(commands::CommandTable& table) {
  auto account = account::application_account_client();
  register_commands(table, account, [account] { return tidy_environment(account); });
}

void register_commands(commands::CommandTable& table, std::shared_ptr<account::AccountClient> account,
                       std::function<TidyEnvironment()> environment) {
  using commands::arg::record;
  table.add_job(
      "tidy_subtitles", commands::args(record<TidyRequest>("request")),
      [environment](const AppHandle& app, JobState& state, const TidyRequest& request) {
        return tidy_subtitles_job(app, state, request, environment());
      },
      [account] { account->refresh_if_due(); });
}

}  // namespace korvinta::subtitle_ai

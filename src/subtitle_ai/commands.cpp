/*
 * Builds the environments that the tidy job and the service tries run in, and registers the three
 * commands. service_environment chooses between two roads. The account road reads token, device id
 * and address from the account client each time they are asked. The own-service road copies the
 * user's settings into its lambdas when the environment is built. The two-argument and
 * one-argument register_commands overloads both call the four-argument one, which builds a fresh
 * environment on every invocation from the page's proxy text.
 */
#include "subtitle_ai/commands.hpp"

#include "account/commands.hpp"
#include "account/service.hpp"
#include "ai_service/commands.hpp"
#include "subtitle_ai/service_check.hpp"

namespace korvinta::subtitle_ai {

namespace {

constexpr std::string_view kOwnServiceMissing = "请先在设置 › 账户 › AI 服务里填写服务地址和模型。";

}  // namespace

TidyEnvironment tidy_environment(std::shared_ptr<account::AccountClient> account) {
  TidyEnvironment env;
  // Each lambda holds the shared pointer, so the account client lives as long as any copy of the
  // environment does.
  env.session_token = [account] { return account->state().stored_session_token(); };
  env.device_id = [account] { return account->device_id(); };
  // usable_service_url only serves as a check whose error message fails the job; on success, the
  // address returned is ai_service_url's, not the checked base.
  env.ai_address = [account]() -> std::expected<std::string, std::string> {
    auto base = account::usable_service_url(account->site());
    if (!base) return std::unexpected(std::move(base.error().message));
    return account::ai_service_url(account->site());
  };
  env.site_name = account::site_display_name(account->site());
  return env;
}

TidyEnvironment service_environment(std::shared_ptr<account::AccountClient> account,
                                    const ai_service::ServiceSettings& settings, std::string_view proxy) {
  if (settings.mode == ai_service::Mode::kAccount) return tidy_environment(std::move(account));
  TidyEnvironment env;
  env.own_service = [settings]() -> std::expected<OwnService, std::string> {
    // Checked when the job asks for the service, not when the environment is built, so a missing
    // address or model fails that job and nothing earlier.
    if (settings.base_url.empty() || settings.model.empty()) return std::unexpected(std::string(kOwnServiceMissing));
    return OwnService{settings.base_url, settings.model, settings.api_key, settings.chunk_chars};
  };
  // Only the base URL and the proxy text are captured; own_service_proxy picks the proxy from the
  // two, and its error fails client creation.
  env.make_client = [base = settings.base_url,
                     proxy = std::string(proxy)]() -> std::expected<std::shared_ptr<const AiHttpClient>, std::string> {
    auto chosen = own_service_proxy(base, proxy);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    return std::make_shared<const AiHttpClient>(own_service_client_settings(std::move(*chosen)));
  };
  return env;
}

void register_commands(commands::CommandTable& table) {
  auto account = account::application_account_client();
  auto store = ai_service::application_service_store();
  register_commands(table, account, store, [account, store](std::string_view proxy) {
    // store->current() is read on every call, so the settings saved last apply to the next
    // command.
    return service_environment(account, store->current(), proxy);
  });
}

void register_commands(commands::CommandTable& table, std::shared_ptr<account::AccountClient> account,
                       std::function<TidyEnvironment()> environment) {
  // A null store makes the job's pre-hook refresh the account every time.
  register_commands(table, std::move(account), nullptr,
                    [environment = std::move(environment)](std::string_view) { return environment(); });
}

void register_commands(commands::CommandTable& table, std::shared_ptr<account::AccountClient> account,
                       std::shared_ptr<ai_service::ServiceStore> store, EnvironmentFactory environment) {
  using commands::arg::record;
  using Proxy = std::optional<std::string>;
  const auto proxy = [] { return commands::arg::value<Proxy>("proxy", commands::TextKind::kAddress); };
  table.add_job(
      "tidy_subtitles",
      commands::args(record<TidyRequest>("request"), proxy(),
                     commands::arg::value<std::optional<std::string>>("overwriteId"),
                     commands::arg::value<std::optional<std::string>>("bilingualOverwriteId")),
      // overwriteId, bilingualOverwriteId: the files at the output's and the
      // bilingual file's names the user agreed to replace.
      [environment](const AppHandle& app, JobState& state, const TidyRequest& request, const Proxy& page_proxy,
                    const std::optional<std::string>& overwrite,
                    const std::optional<std::string>& bilingual_overwrite) {
        // A page that sends no proxy gets "", which the environment takes as no proxy.
        return tidy_subtitles_job(app, state, request, environment(page_proxy.value_or("")),
                                  files::agreed_replacement(overwrite), files::agreed_replacement(bilingual_overwrite));
      },
      [account, store] {
        // Runs before the job takes its slot; the refresh result is not examined.
        if (!store || store->current().mode == ai_service::Mode::kAccount) account->refresh_if_due();
      });
  const commands::WorkerFailure died("{}");
  table.add_blocking("test_ai_service", died, commands::args(proxy()), [environment](const Proxy& page_proxy) {
    return test_ai_service(environment(page_proxy.value_or("")));
  });
  table.add_blocking("list_ai_models", died, commands::args(proxy()), [environment](const Proxy& page_proxy) {
    return list_ai_models(environment(page_proxy.value_or("")));
  });
}

}  // namespace korvinta::subtitle_ai

#include "account/client.hpp"

#include <fmt/format.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "common/crypto.hpp"
#include "common/memory.hpp"
#include "platform/texts.hpp"

namespace korvinta::account {

namespace {

constexpr std::string_view kAccountChanged = "account-changed";

}  // namespace

ApiError client_build_error(std::string_view detail) {
  return api_error(codes::kNetwork, fmt::format("无法创建 HTTP 客户端：{}", detail));
}

bool sign_in_time_is_up(std::chrono::steady_clock::duration elapsed, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= limit;
}

std::string sign_in_page_url(std::string_view base, std::string_view code) {
  return fmt::format("{}{}?code={}", base, paths::kSignInPage, code);
}

nlohmann::json start_request_body(const DeviceInfo& device, std::string_view code, std::string_view verifier_hash) {
  nlohmann::json body = device_info_json(device);
  body["code"] = code;
  body["verifierHash"] = verifier_hash;
  return body;
}

nlohmann::json poll_request_body(const DeviceInfo& device, std::string_view code, std::string_view verifier) {
  nlohmann::json body = device_info_json(device);
  body["code"] = code;
  body["verifier"] = verifier;
  return body;
}

nlohmann::json logout_request_body(const DeviceInfo& device) { return nlohmann::json{{"deviceId", device.device_id}}; }

std::optional<std::string> new_sign_in_secret() {
  auto bytes = common::random_bytes(32);
  if (!bytes) return std::nullopt;
  return common::base64url_encode(*bytes);
}

std::expected<void, std::string> open_in_browser(
    const std::string& address, const std::function<std::expected<void, std::string>(const std::string&)>& open_url) {
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return std::unexpected(fmt::format("不是合法的网址：{}", address));
  }
  auto opened = open_url ? open_url(address) : std::unexpected(std::string("no opener"));
  if (!opened) return std::unexpected(fmt::format(fmt::runtime(platform::texts::kOpenBrowserFailed), opened.error()));
  return {};
}

// ---------------------------------------------------------------------------

AccountClient::AccountClient(AccountSettings settings)
    : settings_(std::move(settings)), state_(settings_.state), device_(settings_.device) {}

void AccountClient::log(std::string_view line) const {
  if (settings_.state.log) settings_.state.log(line);
}

std::expected<std::shared_ptr<AccountHttpClient>, ApiError> AccountClient::build_account_http_client() {
  if (!settings_.make_http_client) return std::unexpected(client_build_error("no HTTP client"));
  auto client = settings_.make_http_client();
  if (!client) return std::unexpected(client_build_error(client.error()));
  return std::move(*client);
}

std::expected<nlohmann::json, ApiError> AccountClient::account_api_request(AccountHttpClient& http,
                                                                           std::string_view path,
                                                                           const nlohmann::json& body,
                                                                           const std::optional<std::string>& token) {
  auto base = usable_service_url(settings_.site);
  if (!base) return std::unexpected(std::move(base.error()));
  const std::string site_name = site_display_name(settings_.site);
  HttpOutcome outcome =
      http.post_json(*base + std::string(path), request_body_text(body), token, settings_.request_timeout);
  if (outcome.send_failure) {
    return std::unexpected(api_error(codes::kNetwork, connect_failure_text(site_name, *outcome.send_failure)));
  }
  auto answer = judge_service_answer(outcome.status, outcome.body, site_name);
  if (outcome.body && outcome.body->size() >= common::kLargeAnswerBytes) {
    outcome.body.reset();
    common::return_free_memory();
  }
  return answer;
}

std::expected<nlohmann::json, ApiError> AccountClient::request_account_status(AccountHttpClient& http,
                                                                              const std::string& token,
                                                                              const DeviceInfo& device) {
  return account_api_request(http, paths::kStatus, device_info_json(device), token);
}

std::expected<void, ApiError> AccountClient::refresh_account_status(AccountHttpClient& http) {
  const std::optional<std::string> token = state_.stored_session_token();
  if (!token) return {};
  auto data = request_account_status(http, *token, device_info());
  if (!data) {
    // A refresh that outlived its sign-in (signed out, or signed in anew
    // meanwhile) leaves the state alone.
    if (state_.handle_account_api_error(data.error(), *token)) state_.set_account_error(data.error().message);
    return std::unexpected(std::move(data.error()));
  }
  state_.store_refreshed_session(*token, std::move(*data));
  return {};
}

void AccountClient::refresh_if_due() {
  if (!state_.refresh_due()) return;
  auto http = build_account_http_client();
  if (!http) return;
  (void)refresh_account_status(**http);
}

void AccountClient::emit_account_changed(const AppHandle& app) { emit_account_changed(app, account_status_snapshot()); }

void AccountClient::emit_account_changed(const AppHandle& app, const AccountStatus& status) {
  if (!app) return;
  app->emit(kAccountChanged,
            account_status_json(status).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AccountClient::end_sign_in(const AppHandle& app, std::uint64_t attempt, std::optional<std::string> message) {
  if (!state_.finish_sign_in(attempt)) return;
  state_.set_account_error(std::move(message));
  emit_account_changed(app);
}

// ---------------------------------------------------------------------------
// The sign-in poll: every pause, ask the service whether the user confirmed
// in the browser, until that happens, the attempt fails or stops being the
// current one, or the time is up. Waits run on the task executor's timer,
// requests on the request executor.

class AccountClient::SignInPoll : public std::enable_shared_from_this<SignInPoll> {
 public:
  SignInPoll(std::shared_ptr<AccountClient> client, AppHandle app, std::shared_ptr<AccountHttpClient> http,
             std::string code, std::string verifier, std::uint64_t attempt, AccountExecutors executors)
      : client_(std::move(client)),
        app_(std::move(app)),
        http_(std::move(http)),
        code_(std::move(code)),
        verifier_(std::move(verifier)),
        attempt_(attempt),
        executors_(std::move(executors)),
        timer_(executors_.tasks) {}

  void start() {
    asio::post(executors_.requests, [self = shared_from_this()] {
      self->device_ = self->client_->device_info();
      self->started_ = self->client_->settings_.monotonic_now();
      self->pause();
    });
  }

 private:
  // One timer wait at a time: the next is armed only by the step the last one started.
  void pause() {
    timer_.expires_after(client_->settings_.poll_pause);
    timer_.async_wait([self = shared_from_this()](const std::error_code&) {
      asio::post(self->executors_.requests, [self] { self->step(); });
    });
  }

  void step() {
    AccountClient& client = *client_;
    // Cancelled, or replaced by a newer start: end without a trace.
    if (!client.state_.is_current_sign_in(attempt_)) return;
    if (sign_in_time_is_up(client.settings_.monotonic_now() - started_, client.settings_.sign_in_limit)) {
      client.end_sign_in(app_, attempt_, std::string(texts::kSignInTimedOut));
      return;
    }
    auto answer = client.account_api_request(*http_, paths::kAuthPoll, poll_request_body(device_, code_, verifier_),
                                             std::nullopt);
    if (!answer) {
      const std::string& code = answer.error().code;
      if (code == codes::kAuthPending || code == codes::kNetwork) {
        pause();
      } else {
        client.end_sign_in(app_, attempt_, answer.error().message);
      }
      return;
    }
    // A token that could not be sent back as it came counts as none: a line
    // break in it would end the Authorization header of every later request
    // and start one of the answer's choosing.
    const nlohmann::json* token = nullptr;
    if (answer->is_object()) {
      if (const auto it = answer->find("token");
          it != answer->end() && it->is_string() && is_usable_token(it->get_ref<const std::string&>())) {
        token = &*it;
      }
    }
    if (token == nullptr) {
      client.end_sign_in(app_, attempt_, std::string(texts::kNoToken));
      return;
    }
    // A token that arrives for an attempt the user has left is never kept.
    if (!client.state_.is_current_sign_in(attempt_)) return;
    const std::string value = token->get<std::string>();
    auto status = client.request_account_status(*http_, value, device_);
    if (!status) {
      client.end_sign_in(app_, attempt_, status.error().message);
      return;
    }
    // Taking the attempt and storing happen in this order so that a cancel
    // pressed meanwhile either wins (nothing is stored) or comes too late.
    if (!client.state_.finish_sign_in(attempt_)) return;
    client.state_.store_session(value, std::move(*status));  // also clears the error
    client.emit_account_changed(app_);
  }

  std::shared_ptr<AccountClient> client_;
  AppHandle app_;
  std::shared_ptr<AccountHttpClient> http_;
  std::string code_;
  std::string verifier_;
  std::uint64_t attempt_;
  AccountExecutors executors_;
  asio::steady_timer timer_;
  DeviceInfo device_;
  std::chrono::steady_clock::time_point started_;
};

std::expected<AccountStatus, ApiError> AccountClient::account_login_start(const AppHandle& app,
                                                                          const AccountExecutors& executors) {
  auto http = build_account_http_client();
  if (!http) return std::unexpected(std::move(http.error()));
  const std::optional<std::string> code = new_sign_in_secret();
  const std::optional<std::string> verifier = new_sign_in_secret();
  if (!code || !verifier) return std::unexpected(api_error("INTERNAL_ERROR", "无法生成登录校验码：系统随机数不可用。"));
  state_.set_account_error(std::nullopt);
  const std::uint64_t attempt = state_.start_sign_in();
  emit_account_changed(app);

  const DeviceInfo device = device_info();
  auto started = account_api_request(**http, paths::kAuthStart,
                                     start_request_body(device, *code, common::sha256_hex(*verifier)), std::nullopt);
  if (!started) {
    end_sign_in(app, attempt, started.error().message);
    return std::unexpected(std::move(started.error()));
  }
  // An attempt cancelled or replaced while its start request ran opens no
  // page and starts no poll: only the current attempt can be confirmed.
  if (!state_.is_current_sign_in(attempt)) return account_status_snapshot();
  const std::string url = sign_in_page_url(account_service_url(settings_.site), *code);
  state_.set_sign_in_url(url, attempt);
  if (state_.is_current_sign_in(attempt)) emit_account_changed(app);

  if (auto opened = open_in_browser(url, settings_.open_url); !opened) {
    end_sign_in(app, attempt, opened.error());
    return std::unexpected(api_error(codes::kBrowser, opened.error()));
  }
  std::make_shared<SignInPoll>(shared_from_this(), app, std::move(*http), *code, *verifier, attempt, executors)
      ->start();
  return account_status_snapshot();
}

AccountStatus AccountClient::cancel_sign_in() {
  state_.clear_sign_in();
  return account_status_snapshot();
}

std::expected<void, std::string> AccountClient::reopen_sign_in_page() {
  const std::optional<PendingSignIn> pending = state_.pending_sign_in();
  if (!pending) return std::unexpected(std::string(texts::kNoSignInPending));
  if (pending->url.empty()) return std::unexpected(std::string(texts::kSignInPageNotReady));
  return open_in_browser(pending->url, settings_.open_url);
}

std::expected<AccountStatus, ApiError> AccountClient::account_refresh() {
  auto http = build_account_http_client();
  if (!http) return std::unexpected(std::move(http.error()));
  if (auto refreshed = refresh_account_status(**http); !refreshed) return std::unexpected(std::move(refreshed.error()));
  return account_status_snapshot();
}

std::expected<nlohmann::json, ApiError> AccountClient::account_usage() {
  const std::optional<std::string> token = state_.stored_session_token();
  if (!token) return std::unexpected(api_error(codes::kSessionExpired, texts::kSignInForUsage));
  auto http = build_account_http_client();
  if (!http) return std::unexpected(std::move(http.error()));
  return account_api_request(**http, paths::kUsage, device_info_json(device_info()), token);
}

AccountStatus AccountClient::account_logout() {
  if (const std::optional<std::string> token = state_.stored_session_token()) {
    if (auto http = build_account_http_client()) {
      auto answer = account_api_request(**http, paths::kLogout, logout_request_body(device_info()), token);
      if (!answer) log(fmt::format("[account] 退出登录：{}", answer.error().message));
    }
  }
  state_.clear_stored_session();
  state_.set_account_error(std::nullopt);
  return account_status_snapshot();
}

std::expected<void, std::string> AccountClient::open_account_page(std::string_view page) {
  std::string_view path;
  if (page == "account") {
    path = paths::kAccountPage;
  } else if (page == "ai-usage") {
    path = paths::kAiUsagePage;
  } else {
    return std::unexpected(fmt::format("未知页面：{}。", page));
  }
  auto base = usable_service_url(settings_.site);
  if (!base) return std::unexpected(std::move(base.error().message));
  return open_in_browser(*base + std::string(path), settings_.open_url);
}

// ---------------------------------------------------------------------------

void AccountClient::refresh_cycle(const AppHandle& app) {
  auto http = build_account_http_client();
  if (!http) return;
  const AccountStatus before = account_status_snapshot();
  if (auto refreshed = refresh_account_status(**http); !refreshed) {
    log(fmt::format("[account] status: {} ({})", refreshed.error().message, refreshed.error().code));
  }
  const AccountStatus after = account_status_snapshot();
  if (before.state != after.state || before.error || after.error) emit_account_changed(app, after);
}

namespace {

// Runs a cycle on the request executor, then waits the interval on a timer.
struct RefreshRunner : std::enable_shared_from_this<RefreshRunner> {
  RefreshRunner(std::shared_ptr<AccountClient> client, AppHandle app, AccountExecutors executors,
                std::shared_ptr<AccountClient::RefreshLoop> loop)
      : client(std::move(client)),
        app(std::move(app)),
        executors(std::move(executors)),
        loop(std::move(loop)),
        timer(this->executors.tasks) {}

  void cycle() {
    if (loop->stopped()) return;
    client->refresh_cycle(app);
    timer.expires_after(client->settings().refresh_interval);
    timer.async_wait([self = shared_from_this()](const std::error_code&) {
      asio::post(self->executors.requests, [self] { self->cycle(); });
    });
  }

  std::shared_ptr<AccountClient> client;
  AppHandle app;
  AccountExecutors executors;
  std::shared_ptr<AccountClient::RefreshLoop> loop;
  asio::steady_timer timer;
};

}  // namespace

std::shared_ptr<AccountClient::RefreshLoop> AccountClient::account_refresh_loop(const AppHandle& app,
                                                                                const AccountExecutors& executors) {
  auto loop = std::make_shared<RefreshLoop>();
  auto runner = std::make_shared<RefreshRunner>(shared_from_this(), app, executors, loop);
  asio::post(executors.requests, [runner] { runner->cycle(); });
  return loop;
}

}  // namespace korvinta::account

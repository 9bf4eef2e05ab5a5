// The account client: one object that holds the service's site, the state of
// state.hpp, the device description, the clocks and the desktop opener, and
// carries out every account operation. The application has one (see
// commands.hpp); tests build their own with loopback addresses, short times
// and a stand-in opener.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/api_error.hpp"
#include "account/device.hpp"
#include "account/http_client.hpp"
#include "account/service.hpp"
#include "account/state.hpp"
#include "common/event_sink.hpp"

namespace korvinta::account {

// Where the account client's tasks run: `tasks` waits (timers) and takes
// short steps; `requests` makes the blocking HTTP requests, so that a slow
// service never holds up the job controls that share the task pool.
struct AccountExecutors {
  asio::any_io_executor tasks;
  asio::any_io_executor requests;
};

struct AccountSettings {
  ServiceSite site;
  HttpClientFactory make_http_client;
  AccountStateSettings state;
  DeviceSources device;
  // Opens an address in the default browser; the error is the opener's text.
  std::function<std::expected<void, std::string>(const std::string&)> open_url;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };
  std::chrono::milliseconds request_timeout{20'000};
  std::chrono::milliseconds poll_pause{2'000};
  // A poll is still made while fewer whole seconds than this have passed.
  std::chrono::seconds sign_in_limit{601};
  std::chrono::milliseconds refresh_interval{600'000};
};

// The texts of the sign-in and of the account commands.
namespace texts {
inline constexpr std::string_view kSignInTimedOut = "10 分钟内未在浏览器中完成确认，请重新登录。";
inline constexpr std::string_view kNoToken = "未返回会话 token。";
inline constexpr std::string_view kNoSignInPending = "当前没有进行中的登录。";
inline constexpr std::string_view kSignInPageNotReady = "登录页面尚未准备好。";
inline constexpr std::string_view kSignInForUsage = "请先登录后查看用量。";
}  // namespace texts

// The "NETWORK_ERROR" of a client that could not be built.
ApiError client_build_error(std::string_view detail);

// True when the whole seconds in `elapsed` reached `limit`: the sign-in has
// run out of time.
bool sign_in_time_is_up(std::chrono::steady_clock::duration elapsed, std::chrono::seconds limit);

// The sign-in page of an attempt: base + "/korvinta/app-login?code=" + code.
std::string sign_in_page_url(std::string_view base, std::string_view code);

// Request bodies (members in ascending name order).
nlohmann::json start_request_body(const DeviceInfo& device, std::string_view code, std::string_view verifier_hash);
nlohmann::json poll_request_body(const DeviceInfo& device, std::string_view code, std::string_view verifier);
nlohmann::json logout_request_body(const DeviceInfo& device);

// A new code or verifier: 32 random bytes in URL-safe Base64 without padding.
std::optional<std::string> new_sign_in_secret();

// Checks the address and hands it to the opener: "不是合法的网址：{}" for an
// address that does not begin with "https://" or "http://", the Linux
// wording of the browser failure when the opener cannot be started.
std::expected<void, std::string> open_in_browser(
    const std::string& address, const std::function<std::expected<void, std::string>(const std::string&)>& open_url);

class AccountClient : public std::enable_shared_from_this<AccountClient> {
 public:
  explicit AccountClient(AccountSettings settings);

  AccountState& state() { return state_; }
  const ServiceSite& site() const { return settings_.site; }
  const AccountSettings& settings() const { return settings_; }
  DeviceInfo device_info() { return device_.read(); }
  std::string device_id() { return device_.device_id(); }

  // ---- the service layer ----
  std::expected<std::shared_ptr<AccountHttpClient>, ApiError> build_account_http_client();
  // One POST to base + path; the answer's `data`, or an ApiError. Never retries.
  std::expected<nlohmann::json, ApiError> account_api_request(AccountHttpClient& http, std::string_view path,
                                                              const nlohmann::json& body,
                                                              const std::optional<std::string>& token);

  // ---- status ----
  AccountStatus account_status_snapshot() { return state_.snapshot(device_.device_name()); }
  std::expected<nlohmann::json, ApiError> request_account_status(AccountHttpClient& http, const std::string& token,
                                                                 const DeviceInfo& device);
  // Brings the stored sign-in up to date (nothing to do while signed out).
  std::expected<void, ApiError> refresh_account_status(AccountHttpClient& http);
  // Before an AI job: refreshes when a stored sign-in is due; the outcome
  // is dropped.
  void refresh_if_due();

  // ---- commands ----
  std::expected<AccountStatus, ApiError> account_login_start(const AppHandle& app, const AccountExecutors& executors);
  AccountStatus cancel_sign_in();
  std::expected<void, std::string> reopen_sign_in_page();
  std::expected<AccountStatus, ApiError> account_refresh();
  std::expected<nlohmann::json, ApiError> account_usage();
  AccountStatus account_logout();
  std::expected<void, std::string> open_account_page(std::string_view page);

  // ---- the periodic refresh ----
  // Runs one cycle after the other, the first at once, until the process
  // ends (or `stop` is called, which tests do).
  class RefreshLoop;
  std::shared_ptr<RefreshLoop> account_refresh_loop(const AppHandle& app, const AccountExecutors& executors);
  // One cycle: refresh, log a failure, and send "account-changed" unless the
  // state stayed the same and neither snapshot carries an error.
  void refresh_cycle(const AppHandle& app);

  // Sends "account-changed" with a snapshot taken now.
  void emit_account_changed(const AppHandle& app);
  void emit_account_changed(const AppHandle& app, const AccountStatus& status);

 private:
  class SignInPoll;
  // Step 9 of a sign-in: when `attempt` is still current, clear it, show the
  // ending message (none after a success) and send the event.
  void end_sign_in(const AppHandle& app, std::uint64_t attempt, std::optional<std::string> message);
  void log(std::string_view line) const;

  AccountSettings settings_;
  AccountState state_;
  DeviceInfoReader device_;
};

class AccountClient::RefreshLoop {
 public:
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  std::atomic<bool> stopped_{false};
};

}  // namespace korvinta::account

// An account client wired to the loopback fake service, with short times,
// a stand-in browser, a folder of its own and recorded events and log lines.
#pragma once

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/client.hpp"
#include "commands/command_harness.hpp"
#include "fakes/account_service.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::account::testing {

using korvinta::testing::wait_until;

// The account service's paths that the tests script and read back.
inline constexpr const char* kStart = "/api/korvinta/app/auth/start";
inline constexpr const char* kPoll = "/api/korvinta/app/auth/poll";
inline constexpr const char* kStatus = "/api/korvinta/app/status";
inline constexpr const char* kUsage = "/api/korvinta/app/usage";
inline constexpr const char* kLogout = "/api/korvinta/app/logout";

// Every test shares one fake service per suite, reset before each test. Each test has its own
// temporary folder, event sink, clients, refresh loops and two thread pools.
class ClientFixture : public ::testing::Test {
 protected:
  // The fake is created once for the suite and deleted after it; tests reach it through the static
  // fake(), which is why confirming_browser can be static.
  static void SetUpTestSuite() { fake_ = new korvinta::testing::FakeAccountService(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  // The shared fake outlives single tests, so it is reset before every test.
  void SetUp() override { fake().reset(); }
  void TearDown() override {
    // Sign-ins are cleared first, then the loops are stopped, and only after that are the pools
    // they run on stopped and joined. requests_ is only joined, so requests already under way are
    // waited for.
    for (auto& client : clients_) client->state().clear_sign_in();
    for (auto& loop : loops_) loop->stop();
    tasks_.stop();
    tasks_.join();
    requests_.join();
  }

  static korvinta::testing::FakeAccountService& fake() { return *fake_; }

  // The settings of a client against the fake; tests change what they need.
  AccountSettings settings() {
    AccountSettings s;
    // "svc.test" is the name that the expected error texts of the tests read, such as "无法连接
    // svc.test".
    s.site = ServiceSite{fake().base_url(), "svc.test", true};
    s.make_http_client = &make_account_http_client;
    // The state file lies under data/ in the test's own folder; tests check whether it exists to
    // see whether a session is stored.
    s.state.file = dir_.path() / "data" / "account.json";
    s.state.prepare_folder = [this]() -> std::expected<void, std::string> {
      std::filesystem::create_directories(dir_.path() / "data");
      return {};
    };
    s.state.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    // The log is called from the client's threads, so each line is appended under mutex_.
    s.state.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    };
    s.device.host_name = [] { return std::optional<std::string>("test-box"); };
    s.device.machine = [] { return std::string("x86_64"); };
    // Both the machine id and the fallback id live in the test's folder, so no test reads the
    // host's own id.
    s.device.machine_id_files = {dir_.path() / "machine-id"};
    s.device.fallback_id_file = [this] { return dir_.path() / "device-id"; };
    s.open_url = [this](const std::string& url) -> std::expected<void, std::string> {
      {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
      }
      return browser_ ? browser_(url) : std::expected<void, std::string>();
    };
    // Short times let the loop tests see several cycles quickly: a refresh every 50 ms, with a 20
    // ms pause between polls.
    s.poll_pause = std::chrono::milliseconds(20);
    s.request_timeout = std::chrono::milliseconds(3000);
    s.refresh_interval = std::chrono::milliseconds(50);
    return s;
  }

  std::shared_ptr<AccountClient> make_client(AccountSettings s) {
    clients_.push_back(std::make_shared<AccountClient>(std::move(s)));
    return clients_.back();
  }
  std::shared_ptr<AccountClient> make_client() { return make_client(settings()); }

  AccountExecutors executors() { return AccountExecutors{tasks_.get_executor(), requests_.get_executor()}; }
  void keep(std::shared_ptr<AccountClient::RefreshLoop> loop) { loops_.push_back(std::move(loop)); }

  // The stand-in browser: what happens when the client opens an address.
  void set_browser(std::function<std::expected<void, std::string>(const std::string&)> browser) {
    browser_ = std::move(browser);
  }
  // A browser in which the user confirms the sign-in: it fetches the page.
  static std::expected<void, std::string> confirming_browser(const std::string& url) {
    httplib::Client browser(fake().base_url());
    // Only the path part is fetched from the fake; for base + "/account/x" this gives
    // "/account/x". A failed request or any status other than 200 counts as the browser failing.
    const auto path = url.substr(fake().base_url().size());
    auto page = browser.Get(path);
    if (!page || page->status != 200) return std::unexpected(std::string("page not served"));
    return {};
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The payloads of the account-changed events so far, parsed.
  std::vector<nlohmann::json> account_events() {
    std::vector<nlohmann::json> out;
    // Every recorded event is expected to be "account-changed"; another name fails the test, but
    // its payload is still parsed.
    for (const auto& [name, payload] : sink_->events()) {
      EXPECT_EQ(name, "account-changed");
      out.push_back(nlohmann::json::parse(payload));
    }
    return out;
  }
  AppHandle app() { return sink_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // A sign-in the fake accepts, stored as if the user had signed in.
  void sign_in_directly(AccountClient& client, const std::string& token = "tok-stored") {
    // The token is known to the fake and is stored locally with an old user name, so a later
    // refresh shows whether the service's answer replaced it.
    fake().add_token(token);
    client.state().store_session(token, nlohmann::json{{"user", {{"name", "旧名字"}}}});
  }

 private:
  static inline korvinta::testing::FakeAccountService* fake_ = nullptr;
  korvinta::testing::TempDir dir_{"account-client"};
  std::shared_ptr<commands::testing::RecordingSink> sink_ = std::make_shared<commands::testing::RecordingSink>();
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> log_;
  std::function<std::expected<void, std::string>(const std::string&)> browser_;
  std::vector<std::shared_ptr<AccountClient>> clients_;
  std::vector<std::shared_ptr<AccountClient::RefreshLoop>> loops_;
  // Two pools back the client's executors: two threads for tasks and four for requests.
  asio::thread_pool tasks_{2};
  asio::thread_pool requests_{4};
};

}  // namespace korvinta::account::testing

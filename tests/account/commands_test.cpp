// The account commands, the status refresh and the periodic refresh against
// the loopback service; and the commands as the page calls them.
#include "account/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "client_fixture.hpp"
#include "support/background_job.hpp"
#include "support/deep_json.hpp"

namespace korvinta::account {
namespace {

using namespace nlohmann::literals;
using namespace std::chrono_literals;

using testing::ClientFixture;
using testing::kLogout;
using testing::kStatus;
using testing::kUsage;
using testing::wait_until;

using AccountCommands = ClientFixture;

// Covers the four outcomes of a direct refresh: signed out (nothing is sent), a good answer, an
// unreachable service and an expired token. A direct call sends no account-changed event in any of
// them.
TEST_F(AccountCommands, RefreshBringsTheStoredSignInUpToDate) {
  auto client = make_client();
  // Signed out: nothing is sent.
  auto signed_out = client->account_refresh();
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_EQ(signed_out->state, "signed_out");
  // Without a stored token, no request at all reaches the fake.
  EXPECT_TRUE(fake().requests().empty());

  sign_in_directly(*client);
  auto refreshed = client->account_refresh();
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
  EXPECT_EQ(refreshed->user->name, "测试用户");
  const auto sent = fake().requests(kStatus);
  ASSERT_EQ(sent.size(), 1u);
  // The stored token travels as a Bearer authorization header.
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-stored");
  EXPECT_TRUE(account_events().empty());

  // Unreachable: offline with the error shown; expired: signed out.
  fake().script(kStatus, R"([{"close": true}])"_json);
  auto failed = client->account_refresh();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "NETWORK_ERROR");
  const auto offline = client->account_status_snapshot();
  EXPECT_EQ(offline.state, "offline");
  EXPECT_EQ(offline.error, failed.error().message);
  // A failed check keeps the refresh due, so refresh_if_due will try again.
  EXPECT_TRUE(client->state().refresh_due());

  // Once the fake no longer knows the token, the answer is an expiry; that signs out and removes
  // the state file.
  fake().remove_token("tok-stored");
  EXPECT_EQ(client->account_refresh().error().code, "SESSION_EXPIRED");
  EXPECT_EQ(client->account_status_snapshot().state, "signed_out");
  EXPECT_FALSE(std::filesystem::exists(folder() / "data" / "account.json"));
  EXPECT_TRUE(account_events().empty());
}

TEST_F(AccountCommands, ARefreshAnsweredFarTooDeepFailsAsUnreadable) {
  // Just under the 4 MiB cap: 5,000 levels with 400 numbers at each.
  const std::string deep = R"({"ok":true,"data":)" + korvinta::testing::deep_json(5000, 400) + "}";
  ASSERT_LT(deep.size(), AccountHttpClient::kMaxAnswerBytes);
  auto client = make_client();
  sign_in_directly(*client);
  fake().script(kStatus, nlohmann::json::array({{{"body", deep}}}));
  auto failed = client->account_refresh();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), api_error("INVALID_RESPONSE", "svc.test 返回了无法解析的响应（200 OK）。"));
  EXPECT_EQ(client->account_status_snapshot().state, "offline");
  // An unreadable answer is not an expiry: the account goes offline but keeps its token.
  EXPECT_EQ(client->state().stored_session_token(), "tok-stored");
}

TEST_F(AccountCommands, ATamperedStoredTokenIsNeverSent) {
  // A line break in the stored token would end the Authorization header and
  // add one of the file's choosing to every request.
  const std::string tokens[] = {"abc\r\nX-Injected: yes", "abc\nX-Injected: yes", std::string(4097, 'a')};
  std::filesystem::create_directories(folder() / "data");
  for (const std::string& token : tokens) {
    const nlohmann::json stored{
        {"token", token}, {"status", {{"user", {{"name", "A"}}}}}, {"checkedAtMs", 1}, {"checkFailed", false}};
    // The file is rewritten each round, and a new client reads it at start.
    std::ofstream(folder() / "data" / "account.json") << stored.dump();
    auto client = make_client();
    auto refreshed = client->account_refresh();
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;
    EXPECT_EQ(refreshed->state, "signed_out");
    EXPECT_EQ(client->account_usage().error().code, "SESSION_EXPIRED");
    EXPECT_EQ(client->account_logout().state, "signed_out");
  }
  // Across all three tokens, not one request reached the fake.
  EXPECT_TRUE(fake().requests().empty());
}

// A sign-out made while a refresh waits for its answer must win over that late answer.
TEST_F(AccountCommands, ARefreshThatEndsAfterASignOutRestoresNothing) {
  auto client = make_client();
  sign_in_directly(*client);
  // The fake holds the status answer under the name "status" until it is released.
  fake().script(kStatus, R"([{"hold": "status", "json": {"ok": true, "data": {"user": {"name": "B"}}}}])"_json);
  korvinta::testing::BackgroundJob refresh([] { fake().release("status"); }, [&] { return client->account_refresh(); });
  // Waiting for the request to arrive makes sure the sign-out happens during the refresh and not
  // before it.
  ASSERT_TRUE(wait_until(15s, "the refresh's status request", [&] { return fake().requests(kStatus).size() == 1; }));
  EXPECT_EQ(client->account_logout().state, "signed_out");
  fake().release("status");
  ASSERT_EQ(refresh.wait_for(15s), std::future_status::ready);
  ASSERT_TRUE(refresh.get().has_value());
  EXPECT_EQ(client->account_status_snapshot().state, "signed_out");
  // The late successful answer stored neither a token nor the state file.
  EXPECT_FALSE(client->state().stored_session_token().has_value());
  EXPECT_FALSE(std::filesystem::exists(folder() / "data" / "account.json"));
}

TEST_F(AccountCommands, UsageAsTheServiceAnswersIt) {
  auto client = make_client();
  // Signed out, usage fails locally with SESSION_EXPIRED and sends nothing.
  EXPECT_EQ(client->account_usage().error(), api_error("SESSION_EXPIRED", "请先登录后查看用量。"));
  EXPECT_TRUE(fake().requests().empty());

  sign_in_directly(*client);
  auto usage = client->account_usage();
  ASSERT_TRUE(usage.has_value()) << usage.error().message;
  EXPECT_EQ(*usage,
            (nlohmann::json{{"month", "2025-06"}, {"used", 12}, {"limit", 100}, {"included", 100}, {"topUp", 0}}));
  EXPECT_EQ(fake().requests(kUsage).at(0)["headers"]["authorization"], "Bearer tok-stored");

  // An expired answer only reaches the caller: the account stays signed in.
  fake().script(kUsage,
                R"([{"status": 401, "json": {"ok": false, "code": "SESSION_EXPIRED", "message": "过期"}}])"_json);
  // An expired usage answer reaches only the caller: the status stays active, with no error set.
  EXPECT_EQ(client->account_usage().error(), api_error("SESSION_EXPIRED", "过期"));
  const auto status = client->account_status_snapshot();
  EXPECT_EQ(status.state, "active");
  EXPECT_EQ(status.error, std::nullopt);
}

TEST_F(AccountCommands, SignOutTellsTheServiceAndAlwaysSignsOutHere) {
  auto client = make_client();
  sign_in_directly(*client);
  // An earlier error is cleared by the sign-out.
  client->state().set_account_error(std::string("旧错误"));
  const auto status = client->account_logout();
  EXPECT_EQ(status.state, "signed_out");
  EXPECT_EQ(status.error, std::nullopt);
  const auto sent = fake().requests(kLogout);
  ASSERT_EQ(sent.size(), 1u);
  // The sign-out body names this client's device id.
  EXPECT_EQ(sent[0]["body"], R"({"deviceId":")" + client->device_id() + R"("})");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok-stored");
  EXPECT_FALSE(std::filesystem::exists(folder() / "data" / "account.json"));
  // A sign-out that succeeds writes no log line.
  EXPECT_TRUE(log().empty());

  // Unreachable: signed out all the same, the failure logged without the token.
  sign_in_directly(*client, "tok-secret");
  // The service cannot be reached: the client signs out anyway and logs one line that must not
  // contain the token.
  fake().script(kLogout, R"([{"close": true}])"_json);
  EXPECT_EQ(client->account_logout().state, "signed_out");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("[account] 退出登录：无法连接 svc.test：")) << log()[0];
  EXPECT_EQ(log()[0].find("tok-secret"), std::string::npos);

  // Signed out already: nothing is sent.
  EXPECT_EQ(client->account_logout().state, "signed_out");
  // The count stays at two, so the third sign-out, made while already signed out, sent nothing.
  EXPECT_EQ(fake().requests(kLogout).size(), 2u);
  EXPECT_TRUE(account_events().empty());
}

// Only "account" and "ai-usage" open a page, and names are matched case-sensitively. An empty base
// URL gives kNotConfiguredText. None of the refused calls reaches the browser.
TEST_F(AccountCommands, OpensOnlyTheTwoAccountPages) {
  auto client = make_client();
  EXPECT_TRUE(client->open_account_page("account").has_value());
  EXPECT_TRUE(client->open_account_page("ai-usage").has_value());
  EXPECT_EQ(opened(),
            (std::vector<std::string>{fake().base_url() + "/account/korvinta", fake().base_url() + "/account/ai"}));
  EXPECT_EQ(client->open_account_page("ACCOUNT").error(), "未知页面：ACCOUNT。");
  EXPECT_EQ(client->open_account_page("").error(), "未知页面：。");
  auto s = settings();
  s.site.base_url = "";
  EXPECT_EQ(make_client(std::move(s))->open_account_page("account").error(), kNotConfiguredText);
  EXPECT_EQ(opened().size(), 2u);
}

TEST_F(AccountCommands, RefreshIfDueRefreshesOnlyAStaleOrFailedCheck) {
  auto client = make_client();
  // Neither a signed-out client nor a freshly stored sign-in is due, so neither call sends a
  // request.
  client->refresh_if_due();
  sign_in_directly(*client);
  client->refresh_if_due();
  EXPECT_TRUE(fake().requests(kStatus).empty());
  // A NETWORK_ERROR marks the check as failed, so the next refresh_if_due sends exactly one
  // request.
  client->state().handle_account_api_error(api_error("NETWORK_ERROR", "x"), "tok-stored");
  client->refresh_if_due();
  EXPECT_EQ(fake().requests(kStatus).size(), 1u);
  EXPECT_EQ(client->account_status_snapshot().state, "active");
}

// The loop's first cycle gets a closed connection, and later cycles succeed. Only the change to
// offline and the change back to active produce events, and only the failure is logged, with its
// code.
TEST_F(AccountCommands, ThePeriodicRefreshSendsAnEventOnlyForAChangeOrAnError) {
  auto client = make_client();
  sign_in_directly(*client);
  // Cycle 1 cannot reach the service, cycles 2 and 3 can.
  fake().script(kStatus, R"([{"close": true}])"_json);
  keep(client->account_refresh_loop(app(), executors()));
  // A fourth request means at least three cycles have ended, enough to show that the third one
  // sent no event.
  ASSERT_TRUE(wait_until(15s, "four status requests", [&] { return fake().requests(kStatus).size() >= 4; }));
  const auto events = account_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["state"], "offline");
  EXPECT_TRUE(events[0]["error"].get<std::string>().starts_with("无法连接 svc.test："));
  EXPECT_EQ(events[1]["state"], "active");
  EXPECT_EQ(events[1]["error"], nullptr);
  // Cycles in a row without a change send nothing more.
  EXPECT_EQ(events.size(), 2u);
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[account] status: 无法连接 svc.test：")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" (NETWORK_ERROR)")) << lines[0];
}

// Signed out with an error, every cycle repeats the same snapshot as an event while sending no
// request.
TEST_F(AccountCommands, SignedOutWithAnErrorEveryCycleRepeatsTheSnapshot) {
  auto client = make_client();
  client->state().set_account_error(std::string("10 分钟内未在浏览器中完成确认，请重新登录。"));
  keep(client->account_refresh_loop(app(), executors()));
  ASSERT_TRUE(wait_until(15s, "three account events", [&] { return account_events().size() >= 3; }));
  for (const auto& e : account_events()) {
    EXPECT_EQ(e["state"], "signed_out");
    EXPECT_EQ(e["error"], "10 分钟内未在浏览器中完成确认，请重新登录。");
  }
  EXPECT_TRUE(fake().requests().empty());
}

// The commands as the page calls them, through the command table.
TEST_F(AccountCommands, AnswerThePageThroughTheCommandTable) {
  // Status and login cancel run synchronously; every command that opens a browser or talks to the
  // service does not.
  commands::testing::CommandHarness harness;
  auto client = make_client();
  register_commands(harness.table, client);
  using Kind = commands::CommandTable::Kind;
  for (const char* name : {"account_status", "account_login_cancel"}) {
    EXPECT_EQ(harness.table.find(name)->kind, Kind::kSync) << name;
  }
  // Those that start the browser or talk to the service never run on the
  // window's thread.
  for (const char* name : {"account_login_reopen", "account_open_page", "account_login_start", "account_logout",
                           "account_usage", "account_refresh"}) {
    EXPECT_NE(harness.table.find(name)->kind, Kind::kSync) << name;
  }

  auto status = harness.call("account_status");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(nlohmann::json::parse(status.json)["state"], "signed_out");
  // The serialized status puts "state" as its first key.
  EXPECT_EQ(nlohmann::ordered_json::parse(status.json).begin().key(), "state");

  auto usage = harness.call("account_usage");
  EXPECT_FALSE(usage.ok);
  // The failed usage reaches the page as a JSON object with code, then message.
  EXPECT_EQ(usage.json, R"({"code":"SESSION_EXPIRED","message":"请先登录后查看用量。"})");

  auto reopen = harness.call("account_login_reopen");
  EXPECT_FALSE(reopen.ok);
  EXPECT_EQ(reopen.text(), "当前没有进行中的登录。");

  auto page = harness.call("account_open_page", nlohmann::json::object());
  EXPECT_FALSE(page.ok);
  // A missing argument is refused by the table before the command runs.
  EXPECT_EQ(page.text(),
            "invalid args `page` for command `account_open_page`: command account_open_page missing required key page");
  EXPECT_TRUE(harness.call("account_open_page", nlohmann::json{{"page", "account"}}).ok);

  set_browser(&confirming_browser);
  auto started = harness.call("account_login_start");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_TRUE(nlohmann::json::parse(started.json)["signingIn"]);
  ASSERT_TRUE(
      wait_until(15s, "the account to be active", [&] { return client->account_status_snapshot().state == "active"; }));
  // The events went to the caller's window.
  ASSERT_TRUE(wait_until(15s, "three events in the window", [&] { return harness.sink->events().size() == 3; }));

  auto out = harness.call("account_logout");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(nlohmann::json::parse(out.json)["state"], "signed_out");
  // After the sign-out, cancelling reports that no sign-in is in progress.
  auto cancel = harness.call("account_login_cancel");
  EXPECT_EQ(nlohmann::json::parse(cancel.json)["signingIn"], false);
}

}  // namespace
}  // namespace korvinta::account

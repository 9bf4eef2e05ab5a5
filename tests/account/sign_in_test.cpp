// The browser sign-in against the loopback service: the whole flow with a
// browser that confirms, and every way an attempt ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "client_fixture.hpp"
#include "common/crypto.hpp"
#include "common/read_file.hpp"
#include "platform/desktop.hpp"
#include "support/background_job.hpp"

namespace korvinta::account {
namespace {

using namespace nlohmann::literals;
using namespace std::chrono_literals;

using testing::ClientFixture;
using testing::kPoll;
using testing::kStart;
using testing::kStatus;
using testing::wait_until;

// Keys are returned in iteration order. nlohmann::json objects are ordered by key, so these lists
// come out sorted.
nlohmann::json keys_of(const nlohmann::json& object) {
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Each account event's four fields are kept in order, so a whole run of events can be compared as
// one vector.
struct SignInTest : ClientFixture {
  // The (signingIn, signInConnecting, state, error) of each event so far.
  std::vector<std::tuple<bool, bool, std::string, nlohmann::json>> moments() {
    std::vector<std::tuple<bool, bool, std::string, nlohmann::json>> out;
    for (const auto& e : account_events())
      out.emplace_back(e["signingIn"], e["signInConnecting"], e["state"], e["error"]);
    return out;
  }
};

// Time is up once the elapsed time reaches the limit. Against 601 seconds, 600.999 seconds is
// still running and 601 itself has run out.
TEST(SignInTime, RunsOutAtTheSixHundredAndFirstWholeSecond) {
  using namespace std::chrono;
  EXPECT_FALSE(sign_in_time_is_up(milliseconds(600'999), seconds(601)));
  EXPECT_TRUE(sign_in_time_is_up(seconds(601), seconds(601)));
  EXPECT_TRUE(sign_in_time_is_up(hours(1), seconds(601)));
}

TEST(SignInPage, OpensOnlyWebAddresses) {
  std::vector<std::string> opened;
  const auto opener = [&](const std::string& url) -> std::expected<void, std::string> {
    opened.push_back(url);
    return {};
  };
  EXPECT_EQ(open_in_browser("HTTPS://svc.example", opener).error(), "不是合法的网址：HTTPS://svc.example");
  EXPECT_EQ(open_in_browser(" https://svc.example", opener).error(), "不是合法的网址： https://svc.example");
  EXPECT_TRUE(open_in_browser("http://", opener).has_value());
  EXPECT_EQ(opened, std::vector<std::string>{"http://"});
  const auto broken = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no xdg-open"));
  };
  // An opener's failure text is wrapped into the browser error message.
  EXPECT_EQ(open_in_browser("https://svc.example", broken).error(), "无法打开浏览器（错误 no xdg-open）");
  const auto code = new_sign_in_secret();
  ASSERT_TRUE(code.has_value());
  // The secret is 43 characters, each a letter, digit, hyphen or underscore.
  EXPECT_EQ(code->size(), 43u);
  EXPECT_EQ(code->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST_F(SignInTest, ABrowserThatConfirmsSignsTheUserIn) {
  set_browser(&confirming_browser);
  auto client = make_client();
  auto started = client->account_login_start(app(), executors());
  ASSERT_TRUE(started.has_value()) << started.error().message;
  ASSERT_TRUE(
      wait_until(15s, "the account to be active", [&] { return client->account_status_snapshot().state == "active"; }));
  ASSERT_TRUE(wait_until(15s, "three account events", [&] { return account_events().size() == 3; }));

  using M = std::tuple<bool, bool, std::string, nlohmann::json>;
  // First the attempt begins while connecting, then connecting ends while it is still signing in,
  // and then the account is active. No event carries an error.
  EXPECT_EQ(moments(), (std::vector<M>{{true, true, "signed_out", nullptr},
                                       {true, false, "signed_out", nullptr},
                                       {false, false, "active", nullptr}}));
  const auto status = client->account_status_snapshot();
  EXPECT_EQ(status.user->name, "测试用户");
  EXPECT_EQ(status.usage_used, 12u);
  EXPECT_FALSE(status.signing_in);

  // What went over the wire, byte for byte where the service depends on it.
  const auto start = fake().requests(kStart).at(0)["json"];
  // The start request carries verifierHash, not the verifier, and the device fields come from the
  // fixture's device.
  EXPECT_EQ(keys_of(start), (nlohmann::json{"appVersion", "code", "deviceId", "deviceName", "os", "verifierHash"}));
  EXPECT_EQ(start["deviceName"], "test-box");
  EXPECT_EQ(start["appVersion"], "0.1.0");
  const std::string code = start["code"];
  // The browser opened the sign-in page exactly once, with the start request's code in the query.
  EXPECT_EQ(opened(), std::vector<std::string>{fake().base_url() + "/korvinta/app-login?code=" + code});
  const auto polls = fake().requests(kPoll);
  ASSERT_GE(polls.size(), 1u);
  for (const auto& poll : polls) {
    EXPECT_EQ(keys_of(poll["json"]),
              (nlohmann::json{"appVersion", "code", "deviceId", "deviceName", "os", "verifier"}));
    EXPECT_EQ(poll["json"]["code"], code);
    // Each poll sends the same code and a verifier whose sha256_hex equals the hash sent at start.
    EXPECT_EQ(common::sha256_hex(poll["json"]["verifier"].get<std::string>()), start["verifierHash"]);
  }
  const auto statuses = fake().requests(kStatus);
  // Exactly one status fetch follows, authorized with the session token that was stored.
  ASSERT_EQ(statuses.size(), 1u);
  const std::string token = client->state().stored_session_token().value();
  EXPECT_EQ(statuses[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(keys_of(statuses[0]["json"]), (nlohmann::json{"appVersion", "deviceId", "deviceName", "os"}));

  // The sign-in is kept privately, and its token shows nowhere else.
  const auto file = folder() / "data" / "account.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the kept sign-in.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& e : account_events()) EXPECT_EQ(e.dump().find(token), std::string::npos);
  // Nothing was logged during the whole flow.
  EXPECT_TRUE(log().empty());
}

TEST_F(SignInTest, ACancelDuringThePauseEndsThePollWithoutATrace) {
  auto s = settings();
  // A one-second pause before polling gives the cancel time to land before any poll.
  s.poll_pause = std::chrono::milliseconds(1000);
  auto client = make_client(std::move(s));
  ASSERT_TRUE(client->account_login_start(app(), executors()).has_value());
  EXPECT_TRUE(client->account_status_snapshot().signing_in);
  const auto cancelled = client->cancel_sign_in();
  EXPECT_FALSE(cancelled.signing_in);
  EXPECT_FALSE(cancelled.sign_in_connecting);
  // Even a confirmation now signs nobody in.
  fake().confirm();
  // This sleeps half a second past the pause, so a poll that was still pending would have been
  // sent by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(fake().requests(kPoll).empty());
  // The count stays at two, and the confirmation changes nothing.
  EXPECT_EQ(account_events().size(), 2u);
  EXPECT_EQ(client->account_status_snapshot().state, "signed_out");
}

TEST_F(SignInTest, OfTwoQuickStartsOnlyTheLaterOneOpensItsPageAndEndsWithAnEvent) {
  // The first start request answers only after the second attempt began.
  fake().script(kStart, R"([{"hold": "first", "json": {"ok": true, "data": {}}}])"_json);
  set_browser(&confirming_browser);
  auto client = make_client();
  // The first attempt runs on its own thread, so the test can start the second while the first
  // waits for its held start answer.
  korvinta::testing::BackgroundJob first([] { fake().release("first"); },
                                         [&] { return client->account_login_start(app(), executors()); });
  ASSERT_TRUE(wait_until(15s, "the first start request", [&] { return fake().requests(kStart).size() == 1; }));
  auto second = client->account_login_start(app(), executors());
  ASSERT_TRUE(second.has_value());
  fake().release("first");
  ASSERT_EQ(first.wait_for(15s), std::future_status::ready);
  ASSERT_TRUE(first.get().has_value());
  ASSERT_TRUE(
      wait_until(15s, "the account to be active", [&] { return client->account_status_snapshot().state == "active"; }));
  // A short wait lets any late event of the first attempt arrive before the events are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  const auto starts = fake().requests(kStart);
  ASSERT_EQ(starts.size(), 2u);
  const std::string later_code = starts[1]["json"]["code"];
  // Only the later attempt's code was opened and polled.
  EXPECT_EQ(opened(), std::vector<std::string>{fake().base_url() + "/korvinta/app-login?code=" + later_code});
  for (const auto& poll : fake().requests(kPoll)) EXPECT_EQ(poll["json"]["code"], later_code);
  using M = std::tuple<bool, bool, std::string, nlohmann::json>;
  // Each attempt raised its own starting event, but only the later one went on past connecting to
  // an active account.
  EXPECT_EQ(moments(), (std::vector<M>{{true, true, "signed_out", nullptr},
                                       {true, true, "signed_out", nullptr},
                                       {true, false, "signed_out", nullptr},
                                       {false, false, "active", nullptr}}));
}

TEST_F(SignInTest, ATokenThatArrivesAfterACancelIsNeverKept) {
  // The fake confirms at once, so the first poll gets a token. The status answer is held so that
  // the cancel falls between the token and the status.
  fake().config(R"({"confirmOnStart": true})"_json);
  fake().script(kStatus, R"([{"hold": "status", "json": {"ok": true, "data": {"user": {}}}}])"_json);
  auto client = make_client();
  ASSERT_TRUE(client->account_login_start(app(), executors()).has_value());
  // The poll got its token and is fetching the status: the user cancels now.
  ASSERT_TRUE(wait_until(15s, "the status request", [&] { return fake().requests(kStatus).size() == 1; }));
  client->cancel_sign_in();
  fake().release("status");
  ASSERT_TRUE(wait_until(15s, "the status request to be answered",
                         [&] { return fake().requests(kStatus).at(0)["answered"].get<bool>(); }));
  // This gives the late status answer time to have any effect before the test checks that nothing
  // was kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(client->account_status_snapshot().state, "signed_out");
  EXPECT_FALSE(std::filesystem::exists(folder() / "data" / "account.json"));
  EXPECT_EQ(account_events().size(), 2u);
}

// Each case starts from a reset fake that confirms at once, then fails either the poll or the
// status fetch.
TEST_F(SignInTest, EveryFailedEndShowsItsMessageOnce) {
  struct Case {
    const char* name;
    const char* path;
    nlohmann::json answers;
    std::string message;
  };
  // A token is refused when it is not a string, is empty, holds a line break or a control
  // character, or is 4097 characters long; every one of these ends with the same message.
  const Case cases[] = {
      {"refused poll", kPoll, R"([{"json": {"ok": false, "code": "AUTH_DENIED", "message": "用户拒绝了登录。"}}])"_json,
       "用户拒绝了登录。"},
      {"refused poll without message", kPoll, R"([{"status": 410, "json": {"ok": false, "code": "GONE"}}])"_json,
       "svc.test 拒绝了请求（410 Gone）。"},
      {"answer without token", kPoll, R"([{"json": {"ok": true, "data": {"token": 5}}}])"_json, "未返回会话 token。"},
      // A token that would add a header to every later request, or is far
      // longer than any real one.
      {"token with a line break", kPoll,
       R"([{"json": {"ok": true, "data": {"token": "abc\r\nX-Injected: yes"}}}])"_json, "未返回会话 token。"},
      {"token with a control character", kPoll, R"([{"json": {"ok": true, "data": {"token": "abc\u0000"}}}])"_json,
       "未返回会话 token。"},
      {"empty token", kPoll, R"([{"json": {"ok": true, "data": {"token": ""}}}])"_json, "未返回会话 token。"},
      {"token too long", kPoll,
       nlohmann::json::array({{{"json", {{"ok", true}, {"data", {{"token", std::string(4097, 'a')}}}}}}}),
       "未返回会话 token。"},
      {"status fetch fails", kStatus,
       R"([{"status": 401, "json": {"ok": false, "code": "SESSION_EXPIRED", "message": "会话无效。"}}])"_json,
       "会话无效。"},
  };
  for (const auto& c : cases) {
    fake().reset();
    fake().config(R"({"confirmOnStart": true})"_json);
    fake().script(c.path, c.answers);
    auto client = make_client();
    const size_t before = account_events().size();
    ASSERT_TRUE(client->account_login_start(app(), executors()).has_value()) << c.name;
    ASSERT_TRUE(wait_until(15s, "the sign-in to end", [&] { return !client->account_status_snapshot().signing_in; }))
        << c.name;
    // The last of the three new events carries the failure message.
    ASSERT_TRUE(wait_until(15s, "three more account events", [&] { return account_events().size() == before + 3; }))
        << c.name;
    const auto last = account_events().back();
    EXPECT_EQ(last["error"], c.message) << c.name;
    EXPECT_EQ(last["state"], "signed_out") << c.name;
    EXPECT_FALSE(last["signingIn"]) << c.name;
    // No session token is stored after the failure.
    EXPECT_FALSE(client->state().stored_session_token().has_value()) << c.name;
    // A refused token is never sent anywhere.
    if (std::string_view(c.path) == kPoll) {
      EXPECT_TRUE(fake().requests(kStatus).empty()) << c.name;
    }
  }
}

TEST_F(SignInTest, AnUnreachableServiceIsPolledSilentlyUntilTheTimeIsUp) {
  // Every poll finds its connection closed, again and again.
  fake().script(kPoll, R"([{"close": true, "repeat": true}])"_json);
  auto s = settings();
  // The limit here is three seconds, yet the timeout message still speaks of ten minutes, so its
  // text does not follow this setting.
  s.sign_in_limit = std::chrono::seconds(3);
  auto client = make_client(std::move(s));
  ASSERT_TRUE(client->account_login_start(app(), executors()).has_value());
  ASSERT_TRUE(wait_until(15s, "three polls", [&] { return fake().requests(kPoll).size() >= 3; }));
  // Failed polls raise no event and set no error while time remains.
  EXPECT_EQ(account_events().size(), 2u);
  EXPECT_EQ(client->account_status_snapshot().error, std::nullopt);
  ASSERT_TRUE(wait_until(15s, "three account events", [&] { return account_events().size() == 3; }));
  EXPECT_EQ(account_events().back()["error"], "10 分钟内未在浏览器中完成确认，请重新登录。");
  EXPECT_FALSE(client->account_status_snapshot().signing_in);
}

TEST_F(SignInTest, AFailedStartOrBrowserEndsTheAttemptAndRejects) {
  // The start request itself is refused, so no page opens, and the attempt ends with the same
  // error the call returns.
  fake().script(kStart, R"([{"status": 500, "json": {"ok": false}}])"_json);
  auto client = make_client();
  auto refused = client->account_login_start(app(), executors());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), api_error("SERVER_ERROR", "svc.test 拒绝了请求（500 Internal Server Error）。"));
  using M = std::tuple<bool, bool, std::string, nlohmann::json>;
  EXPECT_EQ(moments(), (std::vector<M>{{true, true, "signed_out", nullptr},
                                       {false, false, "signed_out", refused.error().message}}));
  EXPECT_TRUE(opened().empty());

  // A new start clears the old error; a browser that cannot start ends it.
  set_browser([](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("xdg-open missing"));
  });
  auto no_browser = client->account_login_start(app(), executors());
  ASSERT_FALSE(no_browser.has_value());
  EXPECT_EQ(no_browser.error(), api_error("BROWSER", "无法打开浏览器（错误 xdg-open missing）"));
  // The second start adds three events: starting with the old error cleared, connecting over, and
  // the failed end.
  EXPECT_EQ(moments().size(), 5u);
  EXPECT_EQ(moments()[2], (M{true, true, "signed_out", nullptr}));
  EXPECT_EQ(moments()[3], (M{true, false, "signed_out", nullptr}));
  EXPECT_EQ(moments()[4], (M{false, false, "signed_out", "无法打开浏览器（错误 xdg-open missing）"}));
  // A short wait shows that no poll began after either failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fake().requests(kPoll).empty());
}

// The desktop's opener was once started and never heard of again, so one
// that failed left the card waiting ten minutes for a browser that had not
// opened. Its failure now ends the attempt at once, as a browser that cannot
// start does, and an account page that cannot be opened says so.
TEST_F(SignInTest, AnOpenerThatFailsEndsTheAttemptAtOnce) {
  ::setenv("KORVINTA_TEST_OPENER", "/usr/bin/false", 1);
  // The opener is run as /usr/bin/false, which exits with status 1, and that 1 is the number in
  // the expected message. This guard removes the variable when the test ends, even if an ASSERT
  // returns early.
  struct Unset {
    ~Unset() { ::unsetenv("KORVINTA_TEST_OPENER"); }
  } unset;
  set_browser([](const std::string& url) { return platform::open_with_desktop(url); });
  auto client = make_client();
  auto refused = client->account_login_start(app(), executors());
  ASSERT_FALSE(refused.has_value());
  const std::string text = "无法打开浏览器（错误 1）";
  EXPECT_EQ(refused.error(), api_error("BROWSER", text));
  using M = std::tuple<bool, bool, std::string, nlohmann::json>;
  // After the start and connecting events, the failed end followed at once, without waiting for
  // any poll.
  ASSERT_EQ(moments().size(), 3u);
  EXPECT_EQ(moments()[2], (M{false, false, "signed_out", text}));
  EXPECT_EQ(client->account_status_snapshot().error, text);
  // Opening the account page through the same opener fails with the same text.
  EXPECT_EQ(client->open_account_page("account").error(), text);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fake().requests(kPoll).empty());
}

// start_sign_in returns the attempt that set_sign_in_url must name. Until the URL is set,
// reopening reports that the page is not ready.
TEST_F(SignInTest, ReopenNeedsAPendingSignInWithItsPage) {
  auto client = make_client();
  EXPECT_EQ(client->reopen_sign_in_page().error(), "当前没有进行中的登录。");
  const auto attempt = client->state().start_sign_in();
  EXPECT_EQ(client->reopen_sign_in_page().error(), "登录页面尚未准备好。");
  client->state().set_sign_in_url("https://svc.test/korvinta/app-login?code=c", attempt);
  EXPECT_TRUE(client->reopen_sign_in_page().has_value());
  EXPECT_EQ(opened(), std::vector<std::string>{"https://svc.test/korvinta/app-login?code=c"});
  // Neither the direct state changes nor the reopen raise an event.
  EXPECT_TRUE(account_events().empty());
}

}  // namespace
}  // namespace korvinta::account

// One request of the account client against the loopback service: what is
// sent, and how every kind of answer ends.
#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "support/deep_json.hpp"

namespace korvinta::account {
namespace {

using namespace nlohmann::literals;

using testing::ClientFixture;
using testing::kUsage;

// Each call builds a fresh HTTP client. It sends a body whose members are given out of order, one
// of them non-ASCII, with the token "tok" unless the caller passes another.
struct RequestTest : ClientFixture {
  std::expected<nlohmann::json, ApiError> call(AccountClient& client, std::optional<std::string> token = "tok") {
    auto http = client.build_account_http_client();
    EXPECT_TRUE(http.has_value());
    return client.account_api_request(**http, kUsage, nlohmann::json{{"b", 2}, {"a", "值"}}, token);
  }
};

TEST_F(RequestTest, SendsACompactSortedJsonPostWithTheBearerTokenOnly) {
  // The fake answers this path once with an ok envelope, and the call returns only the envelope's
  // data member.
  fake().script(kUsage, R"([{"json": {"ok": true, "data": {"month": "2025-06"}}}])"_json);
  auto client = make_client();
  auto data = call(*client);
  ASSERT_TRUE(data.has_value()) << data.error().message;
  EXPECT_EQ(*data, (nlohmann::json{{"month", "2025-06"}}));
  auto sent = fake().requests(kUsage);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  // Members are sorted with a before b, and no whitespace is added. The non-ASCII value goes out
  // as raw UTF-8 rather than as an escape.
  EXPECT_EQ(sent[0]["body"], R"({"a":"值","b":2})");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer tok");
  // No user-agent header is sent.
  EXPECT_FALSE(sent[0]["headers"].contains("user-agent"));

  (void)call(*client, std::nullopt);
  sent = fake().requests(kUsage);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1]["headers"].contains("authorization"));
}

// Each case gives the fake's answer, then either the expected data or the expected error code and
// message. Held cases go to a client with a short timeout.
TEST_F(RequestTest, EndsEveryKindOfAnswerAsThePartsOfTheEnvelopeSay) {
  struct Case {
    const char* name;
    nlohmann::json answer;
    std::optional<nlohmann::json> data;
    std::string code;
    std::string message;  // exact, or a prefix when it ends with "…"
    // An answer held back (its head, or its body after the head) until the
    // call has ended: late however slow the machine is.
    const char* held = nullptr;
  };
  // This is one byte more than the answer limit, so the oversized case crosses it by exactly one.
  const std::string big(AccountHttpClient::kMaxAnswerBytes + 1, ' ');
  // The envelope, not the status, decides the outcome. A 500 with ok true succeeds, and a 503 with
  // ok false fails with the envelope's code or else SERVER_ERROR. Trailing blanks after the JSON
  // pass, but other trailing text does not. A 302 is reported, not followed. An oversized, endless
  // or too deeply nested answer is unreadable. Counting the envelope's own level, 256 levels pass
  // and 257 are refused, even under an error status.
  const Case cases[] = {
      {"error status, readable envelope",
       {{"status", 500}, {"body", R"({"ok":true,"data":{}})"}},
       nlohmann::json::object(),
       "",
       ""},
      {"not JSON",
       {{"status", 200}, {"body", "OK"}},
       std::nullopt,
       "INVALID_RESPONSE",
       "svc.test 返回了无法解析的响应（200 OK）。"},
      {"refused without code",
       {{"status", 503}, {"body", R"({"ok":false})"}},
       std::nullopt,
       "SERVER_ERROR",
       "svc.test 拒绝了请求（503 Service Unavailable）。"},
      {"refused with code",
       {{"status", 503}, {"body", R"({"ok":false,"code":"AUTH_PENDING"})"}},
       std::nullopt,
       "AUTH_PENDING",
       "svc.test 拒绝了请求（503 Service Unavailable）。"},
      {"trailing text",
       {{"body", "{\"ok\":true,\"data\":1}x"}},
       std::nullopt,
       "INVALID_RESPONSE",
       "svc.test 返回了无法解析的响应（200 OK）。"},
      {"trailing blanks", {{"body", "{\"ok\":true,\"data\":1}  \r\n\n"}}, 1, "", ""},
      {"redirect not followed",
       {{"status", 302}, {"body", ""}, {"headers", {{"Location", "/elsewhere"}}}},
       std::nullopt,
       "INVALID_RESPONSE",
       "svc.test 返回了无法解析的响应（302 Found）。"},
      {"oversized", {{"body", big}}, std::nullopt, "INVALID_RESPONSE", "svc.test 返回了无法解析的响应（200 OK）。"},
      {"endless", {{"endless", true}}, std::nullopt, "INVALID_RESPONSE", "svc.test 返回了无法解析的响应（200 OK）。"},
      {"256 levels",
       {{"body", R"({"ok":true,"data":)" + korvinta::testing::deep_json(255, 0) + "}"}},
       nlohmann::json::parse(korvinta::testing::deep_json(255, 0)),
       "",
       ""},
      {"257 levels",
       {{"body", R"({"ok":true,"data":)" + korvinta::testing::deep_json(256, 0) + "}"}},
       std::nullopt,
       "INVALID_RESPONSE",
       "svc.test 返回了无法解析的响应（200 OK）。"},
      {"error status, nested too deep",
       {{"status", 500}, {"body", R"({"ok":false,"data":)" + korvinta::testing::deep_json(5000, 0) + "}"}},
       std::nullopt,
       "INVALID_RESPONSE",
       "svc.test 返回了无法解析的响应（500 Internal Server Error）。"},
      {"head too late",
       {{"hold", "head"}, {"body", R"({"ok":true,"data":1})"}},
       std::nullopt,
       "NETWORK_ERROR",
       "无法连接 svc.test：…",
       "head"},
      {"body too late",
       {{"partial", "{\"ok\""}, {"bodyHold", "body"}, {"body", R"({"ok":true,"data":1})"}},
       std::nullopt,
       "INVALID_RESPONSE",
       "svc.test 返回了无法解析的响应（200 OK）。",
       "body"},
      {"connection dropped", {{"close", true}}, std::nullopt, "NETWORK_ERROR", "无法连接 svc.test：…"},
  };
  // Room for every answer that arrives, however loaded the machine; a short
  // limit only where the answer is late, which it is until released.
  auto s = settings();
  s.request_timeout = std::chrono::seconds(30);
  auto client = make_client(std::move(s));
  s = settings();
  s.request_timeout = std::chrono::seconds(2);
  // Only held cases use this client, so each of them waits out its two seconds before failing.
  auto impatient = make_client(std::move(s));
  for (const auto& c : cases) {
    fake().script(kUsage, nlohmann::json::array({c.answer}));
    // The held part is released only after the call has returned, so the short timeout has fired
    // by then. A held head ends as NETWORK_ERROR; a held body after a partial body ends as
    // INVALID_RESPONSE.
    const auto result = call(c.held ? *impatient : *client);
    if (c.held) fake().release(c.held);
    if (c.data) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
      EXPECT_EQ(*result, *c.data) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    // A trailing ellipsis marks an expected prefix. Its UTF-8 bytes are cut off, and the real
    // message must go on past the prefix.
    if (c.message.ends_with("…")) {
      const std::string prefix = c.message.substr(0, c.message.size() - std::string("…").size());
      EXPECT_TRUE(result.error().message.starts_with(prefix)) << c.name << ": " << result.error().message;
      EXPECT_GT(result.error().message.size(), prefix.size()) << c.name;
    } else {
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
  // The redirect's target was never asked for.
  EXPECT_TRUE(fake().requests("/elsewhere").empty());
}

// Each of these three calls fails before any answer is read.
TEST_F(RequestTest, FailsAtOnceWithoutAServiceOrWithoutAClient) {
  auto s = settings();
  // An empty base counts as not configured. This is reported with the fixed not-configured text
  // rather than an address error.
  s.site.base_url = "";
  auto unconfigured = make_client(std::move(s));
  auto result = call(*unconfigured);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), api_error("NETWORK_ERROR", kNotConfiguredText));

  s = settings();
  // This is a loopback address on port 1, where the fake is not listening. The failure is a
  // NETWORK_ERROR whose message names the site as svc.test and then adds the connection's own
  // error.
  s.site.base_url = "http://127.0.0.1:1";
  auto unreachable = make_client(std::move(s));
  result = call(*unreachable);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NETWORK_ERROR");
  EXPECT_TRUE(result.error().message.starts_with("无法连接 svc.test：")) << result.error().message;
  // The fake saw no request at all during this test.
  EXPECT_TRUE(fake().requests().empty());

  s = settings();
  // This factory cannot make an HTTP client, and its text is carried into the error message.
  s.make_http_client = []() -> std::expected<std::shared_ptr<AccountHttpClient>, std::string> {
    return std::unexpected(std::string("out of handles"));
  };
  auto clientless = make_client(std::move(s));
  EXPECT_EQ(clientless->build_account_http_client().error(),
            api_error("NETWORK_ERROR", "无法创建 HTTP 客户端：out of handles"));
  // account_refresh also fails with NETWORK_ERROR when no HTTP client can be made.
  EXPECT_EQ(clientless->account_refresh().error().code, "NETWORK_ERROR");
}

}  // namespace
}  // namespace korvinta::account

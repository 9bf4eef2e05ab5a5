// The service's address and the judging of its answers.
#include "account/service.hpp"

#include <gtest/gtest.h>

namespace korvinta::account {
namespace {

// The base is trimmed of surrounding blanks and of every trailing slash, here two. The AI address
// appends a fixed path to the trimmed base.
TEST(ServiceSite, TrimsBlanksAndTrailingSlashesFromTheBase) {
  const ServiceSite site{" https://svc.example//  ", "", false};
  EXPECT_EQ(account_service_url(site), "https://svc.example");
  EXPECT_EQ(ai_service_url(site), "https://svc.example/api/korvinta/ai/chat/completions");
  // The display name is the base's host alone.
  EXPECT_EQ(site_display_name(site), "svc.example");
  // A display name that is set wins over the host, with its blanks trimmed.
  EXPECT_EQ(site_display_name(ServiceSite{"https://svc.example:8443", " 示例站 ", false}), "示例站");
  // User info, port and path are dropped from the host.
  EXPECT_EQ(site_display_name(ServiceSite{"https://user@svc.example:8443/x", "", false}), "svc.example");
  // The host is lowercased.
  EXPECT_EQ(site_display_name(ServiceSite{"https://SVC.Example", "", false}), "svc.example");
  // A base without a scheme has no host to show, so the generic name is used instead.
  EXPECT_EQ(site_display_name(ServiceSite{"svc.example", "", false}), "账号服务");
}

TEST(ServiceSite, RefusesEveryRequestWithoutAUsableBase) {
  struct Case {
    std::string base;
    bool loopback_http;
    bool usable;
  };
  const Case cases[] = {
      {"https://svc.example", false, true},
      {"https://127.0.0.1:8443/", false, true},
      {"http://127.0.0.1:8080", true, true},
      {"http://localhost:8080", true, true},
      {"http://[::1]:8080", true, true},
      {"http://[::ffff:127.0.0.1]:8080", true, true},
      // Plain http only in a test build and only to this computer.
      {"http://127.0.0.1:8080", false, false},
      {"http://svc.example", true, false},
      {"ftp://svc.example", true, false},
      {"https://", false, false},
      {"https://svc example", false, false},
      // Names that start like a loopback address are other machines.
      {"http://127.example.com:8080", true, false},
      {"http://127.0.0.1.example.com", true, false},
      {"https://svc.example/a\u00a0b", false, false},
      {"https://svc\u3000example", false, false},
      {"https://svc.example:1:2", false, false},
      {"svc.example", false, false},
  };
  for (const auto& c : cases) {
    auto url = usable_service_url(ServiceSite{c.base, "", c.loopback_http});
    EXPECT_EQ(url.has_value(), c.usable) << c.base;
    if (!url) {
      EXPECT_EQ(url.error().code, "NETWORK_ERROR");
      // The error quotes the base as account_service_url trims it. The flag does not change that
      // text, so false is passed.
      EXPECT_EQ(url.error().message, "账号服务地址无效：" + account_service_url(ServiceSite{c.base, "", false}));
    }
  }
  // A base that trims to nothing is not configured rather than invalid, so its message differs
  // from the invalid-address one.
  for (const char* empty : {"", "  ", "/"}) {
    auto url = usable_service_url(ServiceSite{empty, "", true});
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), api_error("NETWORK_ERROR", kNotConfiguredText)) << empty;
  }
}

// judge_service_answer takes the status, the body (nullopt when reading it broke off) and the
// site's name for its messages.
TEST(ServiceAnswer, IsJudgedByTheEnvelopeAloneNeverByTheStatus) {
  struct Case {
    long status;
    std::optional<std::string> body;
    std::optional<nlohmann::json> data;  // the success
    std::string code;                    // else the failure
    std::string message;
  };
  const std::string unreadable = " 返回了无法解析的响应（";
  // A message from the envelope replaces the generic refusal text. An empty code and message are
  // passed on as empty, while null ones count as absent. Missing or null data is its own no-data
  // error. Everything malformed is unreadable: a missing or non-boolean ok, a code or message of
  // the wrong type, a duplicate envelope key, a top-level array, bytes before the object, invalid
  // UTF-8 in a string, and an empty body. A status without a known phrase shows as <unknown status
  // code>.
  const Case cases[] = {
      {500, R"({"ok":true,"data":{}})", nlohmann::json::object(), "", ""},
      {200, "OK", std::nullopt, "INVALID_RESPONSE", "svc.example 返回了无法解析的响应（200 OK）。"},
      {503, R"({"ok":false})", std::nullopt, "SERVER_ERROR", "svc.example 拒绝了请求（503 Service Unavailable）。"},
      {503, R"({"ok":false,"code":"AUTH_PENDING"})", std::nullopt, "AUTH_PENDING",
       "svc.example 拒绝了请求（503 Service Unavailable）。"},
      {401, R"({"ok":false,"code":"SESSION_EXPIRED","message":"请重新登录"})", std::nullopt, "SESSION_EXPIRED",
       "请重新登录"},
      {200, R"({"ok":false,"code":"","message":""})", std::nullopt, "", ""},
      {200, "{\"ok\":true,\"data\":1}x", std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "200 OK）。"},
      {200, " \t\r\n{\"ok\":true,\"data\":1} \n\n", 1, "", ""},
      {200, R"({"ok":true,"data":null})", std::nullopt, "INVALID_RESPONSE", "svc.example 的响应里没有数据（200 OK）。"},
      {200, R"({"ok":true})", std::nullopt, "INVALID_RESPONSE", "svc.example 的响应里没有数据（200 OK）。"},
      {418, R"({"ok":false,"code":null,"message":null})", std::nullopt, "SERVER_ERROR",
       "svc.example 拒绝了请求（418 I'm a teapot）。"},
      {299, R"({"ok":false})", std::nullopt, "SERVER_ERROR", "svc.example 拒绝了请求（299 <unknown status code>）。"},
      {200, R"({"data":1})", std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "200 OK）。"},
      {200, R"({"ok":false,"message":5})", std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "200 OK）。"},
      {200, R"({"ok":false,"code":7})", std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "200 OK）。"},
      {200, R"({"ok":"true","data":1})", std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "200 OK）。"},
      {200, R"({"ok":true,"ok":true,"data":1})", std::nullopt, "INVALID_RESPONSE",
       "svc.example" + unreadable + "200 OK）。"},
      {200, R"([true,1])", std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "200 OK）。"},
      {200, "\xEF\xBB\xBF{\"ok\":true,\"data\":1}", std::nullopt, "INVALID_RESPONSE",
       "svc.example" + unreadable + "200 OK）。"},
      {200, "{\"ok\":true,\"data\":\"\xff\"}", std::nullopt, "INVALID_RESPONSE",
       "svc.example" + unreadable + "200 OK）。"},
      {200, "", std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "200 OK）。"},
      // The body broke off while it was being read.
      {502, std::nullopt, std::nullopt, "INVALID_RESPONSE", "svc.example" + unreadable + "502 Bad Gateway）。"},
      // Unknown members are ignored; duplicates inside the data are not the envelope's.
      {200, R"({"ok":true,"data":{"a":1,"a":2},"extra":[1]})", nlohmann::json{{"a", 2}}, "", ""},
  };
  for (const auto& c : cases) {
    const auto result = judge_service_answer(c.status, c.body, "svc.example");
    // A body that was never read is labelled <unread> in the failure output.
    const std::string label = c.body.value_or("<unread>");
    if (c.data) {
      ASSERT_TRUE(result.has_value()) << label << ": " << result.error().message;
      EXPECT_EQ(*result, *c.data) << label;
    } else {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error(), api_error(c.code, c.message)) << label;
    }
  }
}

// The message names the site, then gives the connection's own text after a full-width colon.
TEST(ServiceAnswer, MessagesNameTheSite) {
  EXPECT_EQ(connect_failure_text("svc.example", "Could not resolve host"),
            "无法连接 svc.example：Could not resolve host");
}

// Keys sort by their UTF-8 bytes. The uppercase Z therefore comes before every lowercase key, and
// the CJK key comes after all ASCII ones. The newline in a value is escaped.
TEST(RequestBody, IsCompactWithMembersInAscendingByteOrder) {
  const nlohmann::json body{{"os", "Linux x86_64"},  {"deviceId", "id"}, {"Zed", 1},
                            {"appVersion", "0.1.0"}, {"名", "值"},       {"deviceName", "pc\n"}};
  EXPECT_EQ(request_body_text(body),
            R"({"Zed":1,"appVersion":"0.1.0","deviceId":"id","deviceName":"pc\n","os":"Linux x86_64","名":"值"})");
  // Text that is not UTF-8 never makes a body unwritable.
  EXPECT_EQ(request_body_text(nlohmann::json{{"a", "x\xff"}}), "{\"a\":\"x\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace korvinta::account

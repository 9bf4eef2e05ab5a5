#include "subtitle_ai/completion.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/deep_json.hpp"

namespace korvinta::subtitle_ai {
namespace {

CompletionRequest sample_request(bool first_attempt) {
  CompletionRequest r;
  r.address = "https://svc.test/api/korvinta/ai/chat/completions";
  r.model = "korvinta";
  r.token = "tok";
  r.device_id = "dev";
  r.system_prompt = "系统\n提示";
  r.user_message = "用户 \"消息\"";
  r.first_attempt = first_attempt;
  return r;
}

std::string success_body(const nlohmann::json& message, const char* finish = "stop") {
  return nlohmann::json{{"choices", {{{"index", 0}, {"finish_reason", finish}, {"message", message}}}}}.dump();
}

TEST(CompletionTest, BodyIsCompactWithMembersInNameOrder) {
  EXPECT_EQ(completion_body(sample_request(true)).value(),
            R"({"max_tokens":8192,"messages":[{"content":"系统\n提示","role":"system"},)"
            R"({"content":"用户 \"消息\"","role":"user"}],"model":"korvinta",)"
            R"("response_format":{"type":"json_object"},"temperature":0.2,"thinking":{"type":"disabled"}})");
  const std::string retry = completion_body(sample_request(false)).value();
  EXPECT_EQ(nlohmann::json::parse(retry).size(), 4u);
  EXPECT_EQ(retry.find("thinking"), std::string::npos);
  EXPECT_EQ(retry.find("temperature"), std::string::npos);

  CompletionRequest broken = sample_request(true);
  broken.user_message = "\xff";
  ASSERT_FALSE(completion_body(broken).has_value());
  EXPECT_TRUE(completion_body(broken).error().starts_with("无法准备整理请求："));
}

TEST(CompletionTest, HeadersCarryTheTokenAndTheDevice) {
  const auto headers = completion_headers(sample_request(true));
  EXPECT_EQ(headers,
            (std::vector<net::http::Header>{
                {"Authorization", "Bearer tok"}, {"X-Device-Id", "dev"}, {"content-type", "application/json"}}));
}

TEST(CompletionTest, SuccessfulAnswersGiveTheReplyOrSayWhyNot) {
  using nlohmann::json;
  struct Case {
    std::string body;
    std::expected<std::string, std::string> outcome;
  } cases[] = {
      {success_body({{"content", "  {\"cues\":[]}\n"}}), "{\"cues\":[]}"},
      {success_body({{"content", json::array({"{\"cues\":", {{"type", "text"}, {"text", "[]}"}}, 5, {{"text", 1}}})}}),
       "{\"cues\":[]}"},
      {success_body({{"content", "  "}, {"reasoning_content", "让我想想……"}}),
       std::unexpected(std::string(completion_texts::kSpentOnThinking))},
      {success_body({{"content", nullptr}, {"reasoning_content", " "}}, "length"),
       std::unexpected(std::string(completion_texts::kCutByLength))},
      {success_body({{"content", ""}}), std::unexpected(std::string(completion_texts::kNoReply))},
      {success_body({{"content", json::array()}}), std::unexpected(std::string(completion_texts::kNoReply))},
      {R"({"choices":[]})", std::unexpected(std::string(completion_texts::kNoReply))},
      {"<html>", std::unexpected(std::string(completion_texts::kNotJson))},
      {"", std::unexpected(std::string(completion_texts::kNotJson))},
      // Nested too deep to read: why is said, not "not JSON".
      {R"({"choices":)" + korvinta::testing::deep_json(5000, 0) + "}",
       std::unexpected(std::string("无法读取模型响应：JSON 嵌套超过 256 层"))},
      {std::string(16 << 20, '['), std::unexpected(std::string("无法读取模型响应：JSON 嵌套超过 256 层"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_completion_answer(200, c.body, "svc.test"), c.outcome) << c.body.substr(0, 80);
  }
}

TEST(CompletionTest, FailedStatusesMapToTheirTexts) {
  const std::string quota = "AI 额度已用完，请到 svc.test 购买加油包。";
  const std::string plain300(300, 'x');
  std::string cjk300;
  for (int i = 0; i < 300; ++i) cjk300 += "错";
  struct Case {
    long status;
    std::string body;
    std::string text;
  } cases[] = {
      {429, "slow down", quota},
      {401, R"({"error":{"code":"AI_QUOTA_EXCEEDED","message":"m"}})", quota},
      {500, R"({"error":{"code":"AI_QUOTA_EXCEEDED"}})", quota},
      {401, R"({"error":{"code":"UNAUTHORIZED","message":"登录已失效"}})", "登录已失效，请重新登录。"},
      {403, "", "登录已失效，请重新登录。"},
      {402, R"({"error":{"message":"pay"}})", "AI 额度不足，请购买加油包。"},
      {500, R"({"error":{"message":""}})", "字幕整理失败（500）："},
      {500, R"({"error":{"message":"  upstream down "}})", "字幕整理失败（500）：  upstream down "},
      {500, R"({"error":{"message":7}})", R"(字幕整理失败（500）：{"error":{"message":7}})"},
      {502, plain300, "字幕整理失败（502）：" + plain300.substr(0, 180)},
      {502, "  " + cjk300, "字幕整理失败（502）：" + cjk300.substr(0, 180 * 3)},
      {404, " Not Found\n", "字幕整理失败（404）：Not Found"},
      {302, "", "字幕整理失败（302）："},
  };
  for (const auto& c : cases) {
    const auto outcome = read_completion_answer(c.status, c.body, "svc.test");
    ASSERT_FALSE(outcome.has_value()) << c.status;
    EXPECT_EQ(outcome.error(), c.text) << c.status << " " << c.body.substr(0, 40);
  }
}

// A request that got no answer is said in the user's words, naming the
// service; libcurl's own text, each cause once, is only the detail.
TEST(CompletionTest, TransportFailuresSayWhatHappenedAndKeepCurlsWordsApart) {
  using net::http::Failure;
  using net::http::FailureKind;
  EXPECT_EQ(transport_failure("http://127.0.0.1:9/v1",
                              Failure{FailureKind::kNoAnswer,
                                      "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
                                      "Couldn't connect to server"},
                              ""),
            common::Failure("连不上 AI 服务：http://127.0.0.1:9/v1。请检查服务地址、网络和代理设置。",
                            "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"));
  EXPECT_EQ(transport_failure("svc.test",
                              Failure{FailureKind::kNoAnswer,
                                      "Operation timed out after 30001 milliseconds with 0 bytes "
                                      "received",
                                      "Timeout was reached"},
                              ""),
            common::Failure("AI 服务 30 秒没有回应：svc.test。请检查服务是否正常运行，或稍后再试。",
                            "Operation timed out after 30001 milliseconds with 0 bytes received：Timeout was reached"));
  EXPECT_EQ(transport_failure("svc.test", Failure{FailureKind::kStalled, "nothing arrived", ""}, "").message,
            "AI 服务没有回应：svc.test。请检查服务是否正常运行，或稍后再试。");
  // The key never shows, in the text or in the detail.
  const auto keyed =
      transport_failure("http://k-0123456789@10.0.0.5/v1",
                        Failure{FailureKind::kNoAnswer, "Could not resolve host k-0123456789", ""}, "k-0123456789");
  EXPECT_EQ(keyed.message.find("k-0123456789"), std::string::npos);
  EXPECT_EQ(keyed.detail.find("k-0123456789"), std::string::npos);
}

}  // namespace
}  // namespace korvinta::subtitle_ai

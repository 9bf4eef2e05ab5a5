// The user's own service in its pure parts: the request it is sent, the
// texts its answers and failures become, its model list, the proxy it is
// reached through and the chunk weight it is given.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "subtitle_ai/completion.hpp"
#include "subtitle_ai/service_check.hpp"
#include "subtitle_ai/tidy_plan.hpp"

namespace korvinta::subtitle_ai {
namespace {

constexpr const char* kKey = "sk-own-0123456789";

CompletionRequest own_request(bool first_attempt, std::string key = kKey) {
  CompletionRequest r;
  r.address = "https://api.deepseek.com/v1/chat/completions";
  r.model = "deepseek-chat";
  r.token = std::move(key);
  r.device_id = "dev";
  r.system_prompt = "系统";
  r.user_message = "用户";
  r.first_attempt = first_attempt;
  r.service = ai_service::Mode::kOwn;
  return r;
}

TEST(OwnServiceRequest, CarriesOnlyWhatTheCommonServicesAccept) {
  EXPECT_EQ(completion_body(own_request(true)).value(),
            R"({"max_tokens":8192,"messages":[{"content":"系统","role":"system"},{"content":"用户","role":"user"}],)"
            R"("model":"deepseek-chat","response_format":{"type":"json_object"},"temperature":0.2})");
  EXPECT_EQ(nlohmann::json::parse(completion_body(own_request(false)).value()).size(), 4u);

  // The key as a bearer token, no device identifier (it is the account's),
  // and no Authorization header at all without a key.
  using Headers = std::vector<net::http::Header>;
  EXPECT_EQ(completion_headers(own_request(true)),
            (Headers{{"Authorization", std::string("Bearer ") + kKey}, {"content-type", "application/json"}}));
  EXPECT_EQ(completion_headers(own_request(true, "")), (Headers{{"content-type", "application/json"}}));
}

TEST(OwnServiceAnswers, FailuresSpeakOfTheKeyTheQuotaTheAddressOrTheModel) {
  struct Case {
    long status;
    std::string body;
    std::string key;
    std::string text;
  };
  const std::string openai_401 =
      R"({"error":{"message":"Incorrect API key provided: sk-own-0123456789.","type":"invalid_request_error"}})";
  const std::vector<Case> cases = {
      {401, openai_401, kKey,
       "API Key 不正确或没有权限（401），请在设置里检查 API Key：Incorrect API key provided: ••••."},
      {401, R"({"error":{"message":"You didn't provide an API key."}})", "",
       "AI 服务需要 API Key（401），请在设置里填写：You didn't provide an API key."},
      {403, R"({"error":{"message":"no access to model"}})", kKey,
       "API Key 不正确或没有权限（403），请在设置里检查 API Key：no access to model"},
      // The account's code means nothing here: the status says what it is.
      {401, R"({"error":{"code":"AI_QUOTA_EXCEEDED","message":"x"}})", kKey,
       "API Key 不正确或没有权限（401），请在设置里检查 API Key：x"},
      {402, R"({"error":{"message":"Insufficient Balance"}})", kKey,
       "AI 服务的额度已用完或请求太频繁（402），请查看服务的余额或稍后再试：Insufficient Balance"},
      {429, R"({"error":{"message":"Rate limit reached"}})", kKey,
       "AI 服务的额度已用完或请求太频繁（429），请查看服务的余额或稍后再试：Rate limit reached"},
      {429, "", kKey, "AI 服务的额度已用完或请求太频繁（429），请查看服务的余额或稍后再试"},
      {404, R"({"error":{"message":"The model `gpt-9` does not exist"}})", kKey,
       "AI 服务找不到这个地址或模型（404），请检查服务地址和模型名称：The model `gpt-9` does not exist"},
      {404, "404 page not found", "",
       "AI 服务找不到这个地址或模型（404），请检查服务地址和模型名称：404 page not found"},
      // Ollama's own form: the error is a text.
      {404, R"({"error":"model \"llama9\" not found, try pulling it first"})", "",
       "AI 服务找不到这个地址或模型（404），请检查服务地址和模型名称：model \"llama9\" not found, try pulling it "
       "first"},
      {400, R"({"error":{"message":"Unrecognized request argument supplied: thinking"}})", kKey,
       "AI 服务出错（400）：Unrecognized request argument supplied: thinking"},
      {500, "  " + std::string(300, 'x') + "  ", kKey, "AI 服务出错（500）：" + std::string(180, 'x')},
      {503, R"({"error":{"message":""}})", kKey, "AI 服务出错（503）"},
      // A proxy's or gateway's page: its title, not its markup.
      {502,
       "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
       "Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
       kKey, "AI 服务出错（502）：502 Bad Gateway"},
      {504,
       "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<TITLE>504 Gateway\n  Time-out</TITLE>",
       kKey, "AI 服务出错（504）：504 Gateway Time-out"},
      {503, "<!doctype html><html><body>Service down for sk-own-0123456789</body></html>", kKey,
       "AI 服务出错（503）：Service Unavailable"},
  };
  for (const auto& c : cases) {
    const std::string text = own_service_failure_text(c.status, c.body, c.key);
    EXPECT_EQ(text, c.text) << c.status << " " << c.body;
    EXPECT_EQ(read_own_service_answer(c.status, c.body, c.key, "http://127.0.0.1:9/v1"), std::unexpected(c.text));
    for (const char* account_word : {"登录", "加油包", "svc.test"}) {
      EXPECT_EQ(text.find(account_word), std::string::npos) << text;
    }
    if (!c.key.empty()) {
      EXPECT_EQ(text.find(c.key), std::string::npos) << text;
    }
  }
  // Successes read as the account service's do.
  const std::string base = "http://127.0.0.1:9";
  EXPECT_EQ(read_own_service_answer(200, R"({"choices":[{"message":{"content":" 好 "}}]})", kKey, base), "好");
  // An answer that is not JSON at all, as a web page at an address without
  // its "/v1" gives: what to check, and how the answer began, or the page's
  // title.
  const std::string check =
      "AI 服务 http://127.0.0.1:9 的回复不是 JSON，请检查服务地址：OpenAI 兼容的地址通常以 /v1 "
      "结尾，例如 https://api.deepseek.com/v1。";
  EXPECT_EQ(read_own_service_answer(200, "Hello from " + std::string(kKey) + "\nsee /v1", kKey, base),
            std::unexpected(check + "回复开头：Hello from •••• see /v1"));
  EXPECT_EQ(
      read_own_service_answer(
          200, "<!doctype html>\n<title>Open WebUI &amp; " + std::string(kKey) + "</title><p>app</p>", kKey, base),
      std::unexpected(check + "回复是一个网页：Open WebUI & ••••"));
  EXPECT_EQ(read_own_service_answer(200, "<html><body><p>app</p></body></html>", kKey, base),
            std::unexpected(check + "回复是一个网页"));
  // A JSON answer without a reply is the model's, not the address's.
  EXPECT_EQ(read_own_service_answer(200, R"({"choices":[]})", kKey, base),
            std::unexpected(std::string("模型没有返回字幕")));
}

TEST(OwnServiceModels, TheListGivesEachNameOnceInOrder) {
  struct Case {
    std::string body;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {R"({"object":"list","data":[{"id":"deepseek-chat"},{"id":"deepseek-reasoner"}]})",
       {"deepseek-chat", "deepseek-reasoner"}},
      {R"({"data":[{"id":"a"},{"id":"a"},{"id":""},{"id":5},"b",{"name":"c"},{"id":"d"}]})", {"a", "d"}},
      {R"({"data":[]})", {}},
      {R"({"models":[{"name":"llama3"}]})", {}},
      {R"([{"id":"a"}])", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_model_list(c.body), c.names) << c.body;
}

TEST(OwnServiceCheck, TheTestShowsTheModelsCuesOrItsReplyInOneLine) {
  EXPECT_EQ(test_reply_line(R"({"cues":[{"text":"各位早上好。","start":0,"end":1.5},{"text":"欢迎。"}]})", kKey),
            "各位早上好。 欢迎。");
  EXPECT_EQ(test_reply_line("Hello\nthere", kKey), "Hello there");
  EXPECT_EQ(test_reply_line(std::string(300, 'y'), kKey), std::string(200, 'y'));
  // The key, in the cues or in a reply in prose, also where the line is cut
  // in the middle of it; a short key is left as it is.
  EXPECT_EQ(test_reply_line(R"({"cues":[{"text":"密钥 \u0073k-own-0123456789","start":0,"end":1.5}]})", kKey),
            "密钥 ••••");
  EXPECT_EQ(test_reply_line(std::string(195, 'y') + kKey, kKey), std::string(195, 'y') + "••••");
  EXPECT_EQ(test_reply_line(R"({"cues":[{"text":"x 放大 1.5 倍","start":1.5,"end":3}]})", "1"), "x 放大 1.5 倍");
  EXPECT_EQ(test_reply_unreadable_text("Sorry: " + std::string(kKey), kKey),
            "已连上 AI 服务，但模型的回复不是整理字幕需要的 JSON，整理字幕会失败。模型回复：「Sorry: ••••」");
}

TEST(OwnServiceProxy, NoneForThisMachineThePagesElsewhere) {
  using Proxy = std::expected<std::optional<std::string>, std::string>;
  EXPECT_EQ(own_service_proxy("http://127.0.0.1:11434/v1", "http://10.0.0.1:7890"), Proxy(""));
  EXPECT_EQ(own_service_proxy("http://localhost:8080/v1", ""), Proxy(""));
  EXPECT_EQ(own_service_proxy("https://api.deepseek.com/v1", "  "), Proxy(std::nullopt));
  EXPECT_EQ(own_service_proxy("https://api.deepseek.com/v1", " 127.0.0.1:7890 "), Proxy("http://127.0.0.1:7890"));
  EXPECT_EQ(own_service_proxy("https://api.deepseek.com/v1", "socks5://127.0.0.1:1080"),
            Proxy("socks5://127.0.0.1:1080"));
  EXPECT_FALSE(own_service_proxy("https://api.deepseek.com/v1", "ftp://x"));
}

TEST(OwnServiceChunks, TheWeightIsTheServicesSetting) {
  std::vector<TidyCue> cues;
  for (int i = 0; i < 10; ++i) cues.push_back(TidyCue{std::string(100, 'a'), double(i), double(i) + 1});
  auto sizes = [](const std::vector<std::span<const TidyCue>>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& chunk : chunks) out.push_back(chunk.size());
    return out;
  };
  EXPECT_EQ(sizes(chunk_cues(cues, 300)), (std::vector<std::size_t>{3, 3, 3, 1}));
  EXPECT_EQ(sizes(chunk_cues(cues, 299)), (std::vector<std::size_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(sizes(chunk_cues(cues, 100)), (std::vector<std::size_t>(10, 1)));
  EXPECT_EQ(sizes(chunk_cues(cues)), (std::vector<std::size_t>{10}));
}

}  // namespace
}  // namespace korvinta::subtitle_ai

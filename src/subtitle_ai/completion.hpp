// The one request the tidy job makes of the AI service: a chat completion of
// a system and a user message, sent with the signed-in user's token and the
// device identifier to the account service, or with the user's API key to
// the user's own service. The body and the reading of the answer are pure
// functions; `request_ai_completion` sends it through the job's AI client.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_service/key_mask.hpp"
#include "ai_service/settings.hpp"
#include "common/failure.hpp"
#include "net/http.hpp"

namespace korvinta::subtitle_ai {

// The settings of the AI client a tidy job builds once and shares between
// its chunk threads.
struct AiClientSettings {
  std::string user_agent = "korvinta";
  std::chrono::milliseconds connect_timeout{20'000};
  // Connecting, sending and reading the whole answer.
  std::chrono::milliseconds total_timeout{180'000};
  // An answer of 8192 tokens is far smaller; a larger one is unreadable.
  std::uint64_t max_answer_bytes = 16 << 20;
  // Nothing: the environment's proxy; "": none at all; else this proxy.
  std::optional<std::string> proxy;
};

// The own service's settings: a local model on the CPU may take minutes for
// one chunk.
AiClientSettings own_service_client_settings(std::optional<std::string> proxy);

// The AI client: blocking requests through the back end's request layer, no
// redirects followed (the token goes to the service's own address only).
// May be used from several threads at once.
class AiHttpClient {
 public:
  explicit AiHttpClient(AiClientSettings settings) : settings_(std::move(settings)) {}
  const AiClientSettings& settings() const { return settings_; }
  std::expected<net::http::Response, net::http::Failure> post(const std::string& url,
                                                              std::vector<net::http::Header> headers,
                                                              std::string body) const;
  // A GET of a small answer (a model list), bounded by `total_timeout` or
  // the client's own, whichever is shorter.
  std::expected<net::http::Response, net::http::Failure> get(const std::string& url,
                                                             std::vector<net::http::Header> headers,
                                                             std::chrono::milliseconds total_timeout) const;

 private:
  net::http::Request request(const std::string& url, std::vector<net::http::Header> headers) const;
  AiClientSettings settings_;
};

// Everything one request needs besides the client.
struct CompletionRequest {
  std::string address;  // the chat-completion address
  std::string model;
  std::string token;  // the sign-in token, or the own service's key ("" for none)
  std::string device_id;
  std::string_view system_prompt;
  std::string user_message;
  bool first_attempt = true;
  ai_service::Mode service = ai_service::Mode::kAccount;
};

// The texts of the answers that give no reply.
namespace completion_texts {
inline constexpr std::string_view kNotJson = "模型响应不是 JSON";
inline constexpr std::string_view kSpentOnThinking = "模型把回复用在思考上，没有写出字幕";
inline constexpr std::string_view kCutByLength = "模型回复被长度截断，没有写出字幕";
inline constexpr std::string_view kNoReply = "模型没有返回字幕";
inline constexpr std::string_view kSignInExpired = "登录已失效，请重新登录。";
inline constexpr std::string_view kNoCredit = "AI 额度不足，请购买加油包。";
inline constexpr std::string_view kQuotaCode = "AI_QUOTA_EXCEEDED";
}  // namespace completion_texts

// The request body, compact, members in ascending name order; the first
// attempt also asks for a temperature of 0.2 and, of the account service
// only, for no thinking (the common services refuse a member they do not
// know). Fails with "无法准备整理请求：{}" only for text that is not UTF-8.
std::expected<std::string, std::string> completion_body(const CompletionRequest& request);

// The request's headers: the bearer token, the device identifier and the
// JSON content type; to the own service the key alone (no Authorization
// without one) and the content type.
std::vector<net::http::Header> completion_headers(const CompletionRequest& request);

// The Authorization header of the own service's requests: none without a key.
std::vector<net::http::Header> own_service_auth_headers(std::string_view key);

// "AI 额度已用完，请到 {site} 购买加油包。"
std::string quota_exhausted_text(std::string_view site_name);

// What a failed answer's body says, in at most 180 characters (code
// points): the body trimmed and cut; for a web page (a proxy's "502 Bad
// Gateway") its title instead of its markup, or the status's reason phrase
// when it has none.
std::string http_error_detail(long status, std::string_view body);

// The texts of an array-form reply: string parts and the "text" of object
// parts, in order.
std::vector<std::string> collect_content_part_texts(const nlohmann::json& parts);

// What an answer that arrived means: the reply text (trimmed, never empty)
// or the user's error text.
std::expected<std::string, std::string> read_completion_answer(long status, std::string_view body,
                                                               std::string_view site_name);

// True when the answer's head arrived and what failed was reading its body.
bool answer_broke_off(const net::http::Failure& failure);

// A request that got no answer, in the user's words: "连不上 AI 服务 …" for
// one that could not reach the service, "AI 服务 N 秒没有回应 …" for one the
// service left unanswered, "与 AI 服务的连接出错 …" for any other, naming
// `service` (the own service's base address,
// or the account service's site name); the client's own text and each cause
// not already part of it as the detail. `key` never shows in either.
common::Failure transport_failure(std::string_view service, const net::http::Failure& failure, std::string_view key);

// The own service's texts, in its own terms (its key, its quota, its
// address or model), each followed by the service's message when it gave
// one; `key` never shows in them.
std::string own_service_failure_text(long status, std::string_view body, std::string_view key);
// What an answer of the own service means (the successes read as the
// account service's do, except that an answer that is not JSON at all says
// what to check: most often an address that misses its "/v1").
std::expected<std::string, std::string> read_own_service_answer(long status, std::string_view body,
                                                                std::string_view key, std::string_view base_url);
std::string own_service_not_json_text(std::string_view base_url, std::string_view body, std::string_view key);

// Sends one request and reads its answer: the reply as the service wrote it
// (data still to be read: nothing in it is hidden) or the error text, with
// the request's key or token hidden (ai_service::hide_key). `service_name` is the account
// service's site name (its quota text), or the own service's base address
// (its connection failure text).
std::expected<std::string, common::Failure> request_ai_completion(const AiHttpClient& client,
                                                                  const CompletionRequest& request,
                                                                  std::string_view service_name);

}  // namespace korvinta::subtitle_ai

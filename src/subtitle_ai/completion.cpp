/*
 * Turns a completion request into an HTTP POST, and the answer into a reply text or a user-facing
 * error. request_ai_completion builds the JSON body and headers and posts through AiHttpClient,
 * then sorts the outcome. Transport failures become transport_failure messages. Answers that broke
 * off become unreadable-answer texts. Answers with a status are read by read_completion_answer for
 * the account service or read_own_service_answer for an own service. Both readers share
 * read_success for success bodies and differ only in how they word errors.
 */
#include "subtitle_ai/completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>

#include "common/json.hpp"
#include "common/memory.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "net/html.hpp"
#include "subtitle_ai/prompt.hpp"

namespace korvinta::subtitle_ai {

namespace {

namespace http = net::http;
using ai_service::hide_key;

// A limit in code points, not bytes, on the excerpt that http_error_detail returns.
constexpr std::size_t kDetailChars = 180;
constexpr int kMaxTokens = 8192;
constexpr double kFirstAttemptTemperature = 0.2;

// The value at a path of member names and array positions, or nullptr.
const nlohmann::json* find_path(const nlohmann::json& root,
                                std::initializer_list<std::variant<const char*, int>> path) {
  // Each step either enters an object member or an array element. A wrong kind, a missing member
  // or an index out of range gives nullptr. For example, {"choices", 0} on {"choices": []} stops
  // because size 0 <= index 0.
  const nlohmann::json* at = &root;
  for (const auto& step : path) {
    if (const auto* name = std::get_if<const char*>(&step)) {
      if (!at->is_object()) return nullptr;
      const auto found = at->find(*name);
      if (found == at->end()) return nullptr;
      at = &*found;
    } else {
      const auto index = static_cast<std::size_t>(std::get<int>(step));
      if (!at->is_array() || at->size() <= index) return nullptr;
      at = &(*at)[index];
    }
  }
  return at;
}

// A missing path and a non-string value both give nullopt, so a numeric error code reads as no
// code at all.
std::optional<std::string> string_at(const nlohmann::json& root,
                                     std::initializer_list<std::variant<const char*, int>> path) {
  const nlohmann::json* value = find_path(root, path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// "无法读取模型响应：{}": an answer arrived but could not be read.
std::string unreadable_answer_text(std::string_view reason) { return fmt::format("无法读取模型响应：{}", reason); }

// The reply of a successful answer, or why there is none.
std::expected<std::string, std::string> read_success(std::string_view body) {
  // Only a body nested too deep gets its own text; any other parse error gives kNotJson, which
  // read_own_service_answer recognises by value.
  auto parsed = common::parse_json_lenient(body);
  if (!parsed) {
    if (parsed.error().kind == common::JsonErrorKind::kTooDeep) {
      return std::unexpected(unreadable_answer_text(parsed.error().text));
    }
    return std::unexpected(std::string(completion_texts::kNotJson));
  }
  const nlohmann::json& answer = *parsed;
  // Content may be a string or an array of parts; parts are joined without separators, then
  // trimmed. Blank content falls through to the checks below instead of returning an empty reply.
  if (const nlohmann::json* content = find_path(answer, {"choices", 0, "message", "content"})) {
    std::string reply;
    if (content->is_string()) {
      reply = common::trim_unicode(content->get_ref<const std::string&>());
    } else if (content->is_array()) {
      std::string joined;
      for (const std::string& part : collect_content_part_texts(*content)) joined += part;
      reply = common::trim_unicode(joined);
    }
    if (!reply.empty()) return reply;
  }
  // Order matters: non-blank reasoning wins over a length cut, so an answer that spent its tokens
  // thinking and was cut reports the thinking text.
  const auto reasoning = string_at(answer, {"choices", 0, "message", "reasoning_content"});
  if (reasoning && !common::is_blank(*reasoning))
    return std::unexpected(std::string(completion_texts::kSpentOnThinking));
  if (string_at(answer, {"choices", 0, "finish_reason"}) == "length") {
    return std::unexpected(std::string(completion_texts::kCutByLength));
  }
  return std::unexpected(std::string(completion_texts::kNoReply));
}

std::string read_failure(long status, std::string_view body, std::string_view site_name) {
  std::optional<std::string> code;
  std::optional<std::string> message;
  // A body nested too deep to read counts as one that is not JSON: its
  // first characters are the detail.
  if (const auto answer = common::parse_json_lenient(body)) {
    // If the body does not parse, code and message stay empty and only the status decides.
    code = string_at(*answer, {"error", "code"});
    message = string_at(*answer, {"error", "message"});
  }
  // The quota code alone is enough; for example, status 400 with error.code equal to kQuotaCode
  // still gives the quota text.
  if (status == 429 || code == completion_texts::kQuotaCode) return quota_exhausted_text(site_name);
  if (status == 401 || status == 403) return std::string(completion_texts::kSignInExpired);
  if (status == 402) return std::string(completion_texts::kNoCredit);
  // The service's own error message is preferred; without one, the excerpt of the body is used.
  return fmt::format("字幕整理失败（{}）：{}", status, message ? *message : http_error_detail(status, body));
}

// The client's text and then each cause not already part of it.
std::string failure_description(const http::Failure& failure) {
  // For example, text "request failed" with code_text "Timeout was reached" gives both, joined by
  // "："; a code text already inside the text is not repeated.
  std::string text = failure.text;
  if (!failure.code_text.empty() && text.find(failure.code_text) == std::string::npos) {
    if (!text.empty()) text += "：";
    text += failure.code_text;
  }
  return text;
}

}  // namespace

// Only the total timeout and the proxy are set; every other field keeps AiClientSettings'
// defaults.
AiClientSettings own_service_client_settings(std::optional<std::string> proxy) {
  AiClientSettings settings;
  settings.total_timeout = std::chrono::minutes(10);
  settings.proxy = std::move(proxy);
  return settings;
}

std::expected<std::string, std::string> completion_body(const CompletionRequest& request) {
  nlohmann::json body{
      {"max_tokens", kMaxTokens},
      {"messages", nlohmann::json::array({nlohmann::json{{"content", request.system_prompt}, {"role", "system"}},
                                          nlohmann::json{{"content", request.user_message}, {"role", "user"}}})},
      {"model", request.model},
      {"response_format", nlohmann::json{{"type", "json_object"}}},
  };
  // Only a first attempt carries the temperature, and only the account service gets the thinking
  // switch; complete_once drops both when the service rejects "thinking".
  if (request.first_attempt) {
    body["temperature"] = kFirstAttemptTemperature;
    if (request.service == ai_service::Mode::kAccount) body["thinking"] = nlohmann::json{{"type", "disabled"}};
  }
  // dump throws on strings that are not valid UTF-8; that becomes an error text for the caller
  // instead of an exception.
  try {
    return body.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("无法准备整理请求：{}", e.what()));
  }
}

std::vector<http::Header> own_service_auth_headers(std::string_view key) {
  // An empty key sends no Authorization header at all.
  if (key.empty()) return {};
  return {{"Authorization", "Bearer " + std::string(key)}};
}

std::vector<http::Header> completion_headers(const CompletionRequest& request) {
  if (request.service == ai_service::Mode::kOwn) {
    std::vector<http::Header> headers = own_service_auth_headers(request.token);
    headers.push_back({"content-type", "application/json"});
    return headers;
  }
  // The account service always gets the bearer token and the device id, even when either is empty.
  return {
      {"Authorization", "Bearer " + request.token},
      {"X-Device-Id", request.device_id},
      {"content-type", "application/json"},
  };
}

std::string quota_exhausted_text(std::string_view site_name) {
  return fmt::format("AI 额度已用完，请到 {} 购买加油包。", site_name);
}

// If the body reads as an HTML page, its title stands in for the body. An empty title falls back
// to the status's reason phrase, unless that phrase equals the one for status 0.
std::string http_error_detail(long status, std::string_view body) {
  std::string title;
  std::string_view text = common::trim_unicode(body);
  if (auto page_title = net::html_page_title(text)) {
    title = std::move(*page_title);
    if (title.empty() && http::reason_phrase(status) != http::reason_phrase(0)) title = http::reason_phrase(status);
    text = title;
  }
  std::size_t i = 0;
  // next_code_point moves i past one character, so the cut never splits a multibyte character; at
  // most kDetailChars characters are kept.
  for (std::size_t chars = 0; i < text.size() && chars < kDetailChars; ++chars) (void)common::next_code_point(text, i);
  return std::string(text.substr(0, i));
}

std::vector<std::string> collect_content_part_texts(const nlohmann::json& parts) {
  std::vector<std::string> texts;
  // A non-array gives no texts; parts that are neither strings nor objects with a string "text"
  // are skipped.
  if (!parts.is_array()) return texts;
  for (const nlohmann::json& part : parts) {
    if (part.is_string()) {
      texts.push_back(part.get<std::string>());
    } else if (auto text = string_at(part, {"text"})) {
      texts.push_back(std::move(*text));
    }
  }
  return texts;
}

std::expected<std::string, std::string> read_completion_answer(long status, std::string_view body,
                                                               std::string_view site_name) {
  if (http::is_success(status)) return read_success(body);
  return std::unexpected(read_failure(status, body, site_name));
}

bool answer_broke_off(const http::Failure& failure) {
  // A status means the service started answering; setup and no-answer failures are excluded,
  // leaving answers that failed while being received.
  return failure.status != 0 && failure.kind != http::FailureKind::kSetup &&
         failure.kind != http::FailureKind::kNoAnswer;
}

namespace {

// Whether the request was given up for time (libcurl's time-out, or nothing
// that arrived for too long).
bool timed_out(const http::Failure& failure) {
  // The code text and the wording are matched against libcurl's own messages.
  return failure.kind == http::FailureKind::kStalled || failure.code_text == "Timeout was reached" ||
         failure.text.find("timed out") != std::string::npos;
}

// Whether the request never reached the service: no connection, or a name
// (the service's, the proxy's) that did not resolve.
bool could_not_reach(const http::Failure& failure) {
  return failure.code_text == "Couldn't connect to server" || failure.code_text == "Couldn't resolve host name" ||
         failure.code_text == "Couldn't resolve proxy name";
}

// The seconds libcurl waited, from its "… after N milliseconds"; none
// when it does not say.
std::optional<long long> waited_seconds(std::string_view text) {
  // For example, "timed out after 29500 milliseconds" leaves rest "29500 milliseconds"; digits is
  // 5 and the result is (29500 + 500) / 1000 = 30, while 29499 gives 29.
  const std::size_t after = text.find("after ");
  if (after == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(after + 6);
  const std::size_t digits = rest.find_first_not_of("0123456789");
  // digits == 0 means no number right after "after "; npos means digits run to the end with no
  // unit after them.
  if (digits == 0 || digits == std::string_view::npos || !rest.substr(digits).starts_with(" milliseconds")) {
    return std::nullopt;
  }
  const auto ms = common::parse_integer<long long>(rest.substr(0, digits));
  if (!ms) return std::nullopt;
  return (*ms + 500) / 1000;
}

}  // namespace

common::Failure transport_failure(std::string_view service, const http::Failure& failure, std::string_view key) {
  std::string message;
  if (timed_out(failure)) {
    const auto seconds = waited_seconds(failure.text);
    message = seconds
                  ? fmt::format("AI 服务 {} 秒没有回应：{}。请检查服务是否正常运行，或稍后再试。", *seconds, service)
                  : fmt::format("AI 服务没有回应：{}。请检查服务是否正常运行，或稍后再试。", service);
  } else if (could_not_reach(failure)) {
    message = fmt::format("连不上 AI 服务：{}。请检查服务地址、网络和代理设置。", service);
  } else {
    message = fmt::format("与 AI 服务的连接出错：{}。请检查服务地址、网络和代理设置，或稍后再试。", service);
  }
  // Both the message and the detail pass through hide_key with the request's key.
  return common::Failure(hide_key(std::move(message), key), hide_key(failure_description(failure), key));
}

std::string own_service_failure_text(long status, std::string_view body, std::string_view key) {
  // The body's first characters, with the key hidden before the cut, which
  // could otherwise leave the start of a key that the whole text hides.
  const auto first_of_body = [&] { return http_error_detail(status, hide_key(body, key)); };
  // The detail is the service's error text when the body has one, otherwise the start of the body.
  std::string detail;
  // A body nested too deep to read counts as one that is not JSON.
  if (const auto answer = common::parse_json_lenient(body)) {
    // The common form {"error": {"message"}}, or a bare {"error": text}.
    if (auto message = string_at(*answer, {"error", "message"})) {
      detail = std::move(*message);
    } else if (auto bare = string_at(*answer, {"error"})) {
      detail = std::move(*bare);
    } else {
      detail = first_of_body();
    }
  } else {
    detail = first_of_body();
  }
  std::string text;
  // The wording for 401 and 403 depends on whether any key was set.
  if (status == 401 || status == 403) {
    text = key.empty() ? fmt::format("AI 服务需要 API Key（{}），请在设置里填写", status)
                       : fmt::format("API Key 不正确或没有权限（{}），请在设置里检查 API Key", status);
  } else if (status == 402 || status == 429) {
    text = fmt::format("AI 服务的额度已用完或请求太频繁（{}），请查看服务的余额或稍后再试", status);
  } else if (status == 404) {
    text = "AI 服务找不到这个地址或模型（404），请检查服务地址和模型名称";
  } else {
    text = fmt::format("AI 服务出错（{}）", status);
  }
  // A blank detail adds nothing; the whole text is hidden again because the service's message may
  // carry the key.
  if (!common::is_blank(detail)) text += "：" + detail;
  return hide_key(std::move(text), key);
}

std::string own_service_not_json_text(std::string_view base_url, std::string_view body, std::string_view key) {
  // A web page, as an address without its "/v1" gives, is named by its title.
  const auto title = net::html_page_title(body);
  // There are three cases: no HTML title shows the body's start; an empty title says only that the
  // reply is a web page; a title names the page.
  const std::string answer = !title           ? fmt::format("回复开头：{}", reply_excerpt(hide_key(body, key)))
                             : title->empty() ? std::string("回复是一个网页")
                                              : fmt::format("回复是一个网页：{}", reply_excerpt(hide_key(*title, key)));
  return hide_key(fmt::format("AI 服务 {} 的回复不是 JSON，请检查服务地址：OpenAI 兼容的地址通常以 /v1 结尾，"
                              "例如 https://api.deepseek.com/v1。{}",
                              base_url, answer),
                  key);
}

std::expected<std::string, std::string> read_own_service_answer(long status, std::string_view body,
                                                                std::string_view key, std::string_view base_url) {
  // A success body goes through read_success, and only its kNotJson result is reworded with the
  // address hint.
  if (!http::is_success(status)) return std::unexpected(own_service_failure_text(status, body, key));
  auto reply = read_success(body);
  if (!reply && reply.error() == completion_texts::kNotJson) {
    return std::unexpected(own_service_not_json_text(base_url, body, key));
  }
  return reply;
}

http::Request AiHttpClient::request(const std::string& url, std::vector<http::Header> headers) const {
  http::Request request;
  request.url = url;
  request.headers = std::move(headers);
  request.user_agent = settings_.user_agent;
  request.proxy = settings_.proxy;
  request.connect_timeout = settings_.connect_timeout;
  request.total_timeout = settings_.total_timeout;
  // Redirects are not followed; error bodies are read so the failure texts can quote them;
  // max_body_bytes caps the answer's size.
  request.follow_redirects = false;
  request.max_body_bytes = settings_.max_answer_bytes;
  request.read_error_body = true;
  return request;
}

std::expected<http::Response, http::Failure> AiHttpClient::post(const std::string& url,
                                                                std::vector<http::Header> headers,
                                                                std::string body) const {
  http::Request post = request(url, std::move(headers));
  post.method = http::Method::kPost;
  post.body = std::move(body);
  return http::perform(post);
}

std::expected<http::Response, http::Failure> AiHttpClient::get(const std::string& url,
                                                               std::vector<http::Header> headers,
                                                               std::chrono::milliseconds total_timeout) const {
  http::Request get = request(url, std::move(headers));
  // The argument can only shorten the client's total timeout: a 10-minute client asked for 5 s
  // waits 5 s.
  get.total_timeout = std::min(get.total_timeout, total_timeout);
  return http::perform(get);
}

std::expected<std::string, common::Failure> request_ai_completion(const AiHttpClient& client,
                                                                  const CompletionRequest& request,
                                                                  std::string_view service_name) {
  const bool own = request.service == ai_service::Mode::kOwn;
  auto body = completion_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  auto answer = client.post(request.address, completion_headers(request), std::move(*body));
  if (!answer) {
    const http::Failure& failure = answer.error();
    // This is checked before transport_failure because a broken-off answer has a status and is
    // reported as an unreadable answer instead.
    if (answer_broke_off(failure)) {
      return std::unexpected(unreadable_answer_text(failure.text));
    }
    return std::unexpected(transport_failure(service_name, failure, request.token));
  }
  // Bytes that are not UTF-8 become U+FFFD first (the JSON reader refuses
  // them); a valid answer, the usual one, is read as it came, without a copy.
  const std::string repaired =
      common::is_valid_utf8(answer->body) ? std::string() : common::sanitize_utf8(answer->body);
  const std::string_view text = repaired.empty() ? std::string_view(answer->body) : std::string_view(repaired);
  // For an own service, service_name is the address that the not-JSON text shows.
  auto outcome = own ? read_own_service_answer(answer->status, text, request.token, service_name)
                     : read_completion_answer(answer->status, text, service_name);
  // A failure goes to the page as it is, without the key it was sent: a
  // service, or a proxy before it, may quote the request's headers back. A
  // reply is data still to be read (a key that is also a word or a number
  // of it would spoil it): its texts are hidden once read, where they are
  // shown.
  if (answer->body.size() >= common::kLargeAnswerBytes) {
    answer->body = std::string();
    common::return_free_memory();
  }
  // Only the error is hidden here; a reply is hidden later, once its texts are read.
  if (!outcome) return std::unexpected(common::Failure(hide_key(outcome.error(), request.token)));
  return std::move(*outcome);
}

}  // namespace korvinta::subtitle_ai

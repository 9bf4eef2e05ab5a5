#include "subtitle_ai/completion.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "common/json.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"

namespace korvinta::subtitle_ai {

namespace {

namespace http = common::http;

constexpr std::size_t kDetailChars = 180;
constexpr int kMaxTokens = 8192;
constexpr double kFirstAttemptTemperature = 0.2;

// The value at a path of member names and array positions, or nullptr.
const nlohmann::json* find_path(const nlohmann::json& root,
                                std::initializer_list<std::variant<const char*, int>> path) {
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
  auto parsed = common::parse_json_lenient(body);
  if (!parsed) {
    if (parsed.error().kind == common::JsonErrorKind::kTooDeep) {
      return std::unexpected(unreadable_answer_text(parsed.error().text));
    }
    return std::unexpected(std::string(completion_texts::kNotJson));
  }
  const nlohmann::json& answer = *parsed;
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
    code = string_at(*answer, {"error", "code"});
    message = string_at(*answer, {"error", "message"});
  }
  if (status == 429 || code == completion_texts::kQuotaCode) return quota_exhausted_text(site_name);
  if (status == 401 || status == 403) return std::string(completion_texts::kSignInExpired);
  if (status == 402) return std::string(completion_texts::kNoCredit);
  return fmt::format("字幕整理失败（{}）：{}", status, message ? *message : http_error_detail(body));
}

}  // namespace

std::expected<std::string, std::string> completion_body(const CompletionRequest& request) {
  nlohmann::json body{
      {"max_tokens", kMaxTokens},
      {"messages", nlohmann::json::array({nlohmann::json{{"content", request.system_prompt}, {"role", "system"}},
                                          nlohmann::json{{"content", request.user_message}, {"role", "user"}}})},
      {"model", request.model},
      {"response_format", nlohmann::json{{"type", "json_object"}}},
  };
  if (request.first_attempt) {
    body["temperature"] = kFirstAttemptTemperature;
    body["thinking"] = nlohmann::json{{"type", "disabled"}};
  }
  try {
    return body.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("无法准备整理请求：{}", e.what()));
  }
}

std::vector<http::Header> completion_headers(const CompletionRequest& request) {
  return {
      {"Authorization", "Bearer " + request.token},
      {"X-Device-Id", request.device_id},
      {"content-type", "application/json"},
  };
}

std::string quota_exhausted_text(std::string_view site_name) {
  return fmt::format("AI 额度已用完，请到 {} 购买加油包。", site_name);
}

std::string http_error_detail(std::string_view body) {
  const std::string_view text = common::trim_unicode(body);
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < kDetailChars; ++chars) (void)common::next_code_point(text, i);
  return std::string(text.substr(0, i));
}

std::vector<std::string> collect_content_part_texts(const nlohmann::json& parts) {
  std::vector<std::string> texts;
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

std::string transport_failure_text(const http::Failure& failure) {
  std::string text = failure.text;
  if (!failure.code_text.empty() && text.find(failure.code_text) == std::string::npos) {
    if (!text.empty()) text += "：";
    text += failure.code_text;
  }
  return fmt::format("字幕整理请求失败：{}", text);
}

std::expected<http::Response, http::Failure> AiHttpClient::post(const std::string& url,
                                                                std::vector<http::Header> headers,
                                                                std::string body) const {
  http::Request request;
  request.method = http::Method::kPost;
  request.url = url;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.user_agent = settings_.user_agent;
  request.connect_timeout = settings_.connect_timeout;
  request.total_timeout = settings_.total_timeout;
  request.follow_redirects = false;
  request.max_body_bytes = settings_.max_answer_bytes;
  request.read_error_body = true;
  return http::perform(request);
}

std::expected<std::string, std::string> request_ai_completion(const AiHttpClient& client,
                                                              const CompletionRequest& request,
                                                              std::string_view site_name) {
  auto body = completion_body(request);
  if (!body) return std::unexpected(std::move(body.error()));
  auto answer = client.post(request.address, completion_headers(request), std::move(*body));
  if (!answer) {
    const http::Failure& failure = answer.error();
    // Once the answer's head is in, what failed is reading its body.
    if (failure.status != 0 && failure.kind != http::FailureKind::kSetup &&
        failure.kind != http::FailureKind::kNoAnswer) {
      return std::unexpected(unreadable_answer_text(failure.text));
    }
    return std::unexpected(transport_failure_text(failure));
  }
  // Bytes that are not UTF-8 become U+FFFD first (the JSON reader refuses
  // them); a valid answer, the usual one, is read as it came, without a copy.
  const std::string repaired =
      common::is_valid_utf8(answer->body) ? std::string() : common::sanitize_utf8(answer->body);
  auto outcome = read_completion_answer(answer->status, repaired.empty() ? answer->body : repaired, site_name);
  if (answer->body.size() >= common::kLargeAnswerBytes) {
    answer->body = std::string();
    common::return_free_memory();
  }
  return outcome;
}

}  // namespace korvinta::subtitle_ai

#include "subtitle_ai/service_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ai_service/key_mask.hpp"
#include "ai_service/settings.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http.hpp"
#include "net/proxy.hpp"
#include "subtitle_ai/chunk_exchange.hpp"
#include "subtitle_ai/prompt.hpp"

namespace korvinta::subtitle_ai {

namespace {

namespace http = net::http;

constexpr std::size_t kReplyChars = 200;

std::expected<std::shared_ptr<const AiHttpClient>, std::string> make_client(const TidyEnvironment& env) {
  auto client = env.make_client ? env.make_client() : std::unexpected(std::string("no AI client"));
  if (!client) return std::unexpected(fmt::format("无法连接 AI 服务：{}", client.error()));
  return client;
}

// The first `count` characters of a text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) (void)common::next_code_point(text, i);
  return text.substr(0, i);
}

}  // namespace

nlohmann::ordered_json to_json(const ServiceTestResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["model"] = result.model;
  out["reply"] = result.reply;
  return out;
}

std::expected<std::optional<std::string>, std::string> own_service_proxy(std::string_view base_url,
                                                                         std::string_view proxy) {
  if (ai_service::is_on_this_machine(base_url)) return std::optional<std::string>("");
  return net::optional_proxy(proxy);
}

std::string test_reply_line(std::string_view reply, std::string_view key) {
  std::string line;
  if (auto cues = parse_model_cues(reply)) {
    for (const ModelCue& cue : *cues) {
      if (!line.empty()) line += ' ';
      line += cue.text;
    }
  } else {
    line = single_line(reply);
  }
  // Hidden before the cut, which could otherwise leave the start of a key
  // that the whole line hides.
  return std::string(first_chars(ai_service::hide_key(line, key), kReplyChars));
}

std::string test_reply_unreadable_text(std::string_view reply, std::string_view key) {
  return fmt::format("已连上 AI 服务，但模型的回复不是整理字幕需要的 JSON，整理字幕会失败。模型回复：「{}」",
                     reply_excerpt(ai_service::hide_key(reply, key)));
}

common::Failure check_timed_out(std::chrono::milliseconds limit, std::string_view service, common::Failure failure) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return common::Failure(
      fmt::format("AI 服务 {} 秒没有回应：{}，已停止测试。请检查服务地址和网络，或稍后再试。", seconds, service),
      failure.detail.empty() ? std::move(failure.message) : std::move(failure.detail));
}

std::vector<std::string> parse_model_list(std::string_view body) {
  std::vector<std::string> names;
  const auto answer = common::parse_json_lenient(body);
  if (!answer || !answer->is_object()) return names;
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_array()) return names;
  for (const nlohmann::json& item : *data) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    std::string name = id->get<std::string>();
    if (common::is_blank(name) || std::ranges::find(names, name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::expected<ServiceTestResult, common::Failure> test_ai_service(const TidyEnvironment& env) {
  auto road = take_ai_road(env);
  if (!road) return std::unexpected(std::move(road.error()));
  if (!road->address) return std::unexpected(fmt::format("无法连接 AI 服务：{}", road->address.error()));
  auto client = make_client(env);
  if (!client) return std::unexpected(std::move(client.error()));
  const std::vector<TidyCue> cues{TidyCue{"Good morning, everyone.", 0.0, 1.5}};
  CompletionRequest request;
  request.address = *road->address;
  request.model = road->model;
  request.token = road->token;
  request.device_id = road->device_id;
  request.system_prompt = TIDY_SYSTEM_PROMPT;
  request.user_message = tidy_user_message(cues_to_prompt_items(cues));
  request.service = road->service;
  // The user waits on the answer: a slow service is given up in the check's
  // time, not the minutes a tidy chunk may take.
  AiClientSettings settings = (*client)->settings();
  settings.total_timeout = std::min(settings.total_timeout, env.check_timeout);
  const AiHttpClient limited(std::move(settings));
  const CompletionCall call = [&](const CompletionRequest& r) {
    return request_ai_completion(limited, r, road->service_name);
  };
  const auto started = std::chrono::steady_clock::now();
  auto reply = complete_once(call, std::move(request));
  if (!reply) {
    if (std::chrono::steady_clock::now() - started >= env.check_timeout) {
      return std::unexpected(check_timed_out(env.check_timeout, road->service_name, std::move(reply.error())));
    }
    return std::unexpected(std::move(reply.error()));
  }
  // A reply the tidy could not read is no success, however fast it came.
  if (!parse_model_cues(*reply)) return std::unexpected(test_reply_unreadable_text(*reply, road->token));
  return ServiceTestResult{ai_service::hide_key(road->model, road->token), test_reply_line(*reply, road->token)};
}

std::expected<std::vector<std::string>, common::Failure> list_ai_models(const TidyEnvironment& env) {
  if (!env.own_service) return std::vector<std::string>();
  auto own = env.own_service();
  if (!own) return std::unexpected(std::move(own.error()));
  auto client = make_client(env);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer =
      (*client)->get(ai_service::models_url(own->base_url), own_service_auth_headers(own->api_key), env.check_timeout);
  if (!answer) {
    const http::Failure& failure = answer.error();
    if (answer_broke_off(failure)) {
      return std::unexpected(fmt::format("无法读取模型列表：{}", failure.text));
    }
    return std::unexpected(transport_failure(own->base_url, failure, own->api_key));
  }
  if (answer->status == 404) return std::vector<std::string>();
  if (!http::is_success(answer->status)) {
    return std::unexpected(own_service_failure_text(answer->status, answer->body, own->api_key));
  }
  // A name that quotes the key, as a failure's text may, shows without it.
  std::vector<std::string> names = parse_model_list(answer->body);
  for (std::string& name : names) name = ai_service::hide_key(name, own->api_key);
  return names;
}

}  // namespace korvinta::subtitle_ai

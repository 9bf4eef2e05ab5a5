// Trying the chosen AI service from the settings page before a long job:
// one small tidy request of a single cue, and the list of the own service's
// models. Both go the same road as the tidy job (the same environment,
// client, headers and texts).
#pragma once

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle_ai/tidy_job.hpp"

namespace korvinta::subtitle_ai {

struct ServiceTestResult {
  std::string model;  // the model asked
  std::string reply;  // what it answered, in a line
};

// {model, reply}
nlohmann::ordered_json to_json(const ServiceTestResult& result);

// The proxy of the own service's requests: none for an address on this
// machine, the environment's when the page sends none, else the page's
// proxy (checked as every proxy text is).
std::expected<std::optional<std::string>, std::string> own_service_proxy(std::string_view base_url,
                                                                         std::string_view proxy);

// What a test's reply shows: the cue texts of a reply in the tidy job's form,
// else the reply itself, in one line of at most 200 characters, with `key`
// hidden (read first, hidden after: ai_service::hide_key).
std::string test_reply_line(std::string_view reply, std::string_view key);

// Why a test failed whose reply the tidy could not read: the reply's start,
// with `key` hidden.
std::string test_reply_unreadable_text(std::string_view reply, std::string_view key);

// Why a test of `service` failed that got no answer within `limit`: the
// request's own failure becomes the detail.
common::Failure check_timed_out(std::chrono::milliseconds limit, std::string_view service, common::Failure failure);

// The model names of a model list ({"data": [{"id"}, ...]}, the common
// form), in order and each once; nothing for any other answer.
std::vector<std::string> parse_model_list(std::string_view body);

// One request of the tidy job's form with one short English cue, given up
// after the environment's check_timeout (kServiceCheckLimit unless a test
// sets another); a reply that is not the tidy's JSON fails.
std::expected<ServiceTestResult, common::Failure> test_ai_service(const TidyEnvironment& env);

// GET <address>/models of the own service, given up after check_timeout; empty for the account service
// (its model is fixed) and for a service without a list (404, or an answer
// that holds none).
std::expected<std::vector<std::string>, common::Failure> list_ai_models(const TidyEnvironment& env);

}  // namespace korvinta::subtitle_ai

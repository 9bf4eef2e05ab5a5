#include "account/http_client.hpp"

#include "net/http.hpp"

namespace korvinta::account {

HttpOutcome AccountHttpClient::post_json(const std::string& url, const std::string& body,
                                         const std::optional<std::string>& bearer_token,
                                         std::chrono::milliseconds timeout) const {
  namespace http = net::http;
  http::Request request;
  request.method = http::Method::kPost;
  request.url = url;
  request.body = body;
  request.user_agent.clear();
  request.headers.push_back({"content-type", "application/json"});
  if (bearer_token) request.headers.push_back({"Authorization", "Bearer " + *bearer_token});
  request.total_timeout = timeout;
  request.follow_redirects = false;
  request.max_body_bytes = kMaxAnswerBytes;

  HttpOutcome outcome;
  auto answer = http::perform(request);
  if (answer) {
    outcome.status = answer->status;
    outcome.body = std::move(answer->body);
    return outcome;
  }
  const http::Failure& failure = answer.error();
  if (failure.kind == http::FailureKind::kSetup || failure.kind == http::FailureKind::kNoAnswer ||
      failure.status == 0) {
    outcome.send_failure = failure.text;
  } else {
    // The head arrived; its body did not arrive whole.
    outcome.status = failure.status;
  }
  return outcome;
}

std::expected<std::shared_ptr<AccountHttpClient>, std::string> make_account_http_client() {
  return std::make_shared<AccountHttpClient>();
}

}  // namespace korvinta::account

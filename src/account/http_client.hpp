// The HTTP client of the account client: POSTs of JSON bodies through the
// back end's one request layer, with no user agent, no redirects followed (a
// sign-in token is never sent anywhere but the service's own address), the
// system's proxy settings as libcurl reads them, and TLS verified.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvinta::account {

// What one request got back.
struct HttpOutcome {
  // Set when the request was not sent or no answer head arrived: the HTTP
  // library's own description of the failure.
  std::optional<std::string> send_failure;
  long status = 0;
  // The whole body; nothing when reading it failed (it broke off, ran past
  // the time-out or exceeded the size cap).
  std::optional<std::string> body;
};

class AccountHttpClient {
 public:
  // Answers of the account service are small; a larger one is unreadable.
  static constexpr std::uint64_t kMaxAnswerBytes = 4 << 20;

  // One POST of a JSON text; `timeout` bounds the whole exchange, from
  // connecting to the body's last byte. May be used from several threads.
  HttpOutcome post_json(const std::string& url, const std::string& body, const std::optional<std::string>& bearer_token,
                        std::chrono::milliseconds timeout) const;
};

// Builds a client, or fails with the HTTP library's text.
using HttpClientFactory = std::function<std::expected<std::shared_ptr<AccountHttpClient>, std::string>()>;
std::expected<std::shared_ptr<AccountHttpClient>, std::string> make_account_http_client();

}  // namespace korvinta::account

// The libcurl client pieces shared by every HTTP request of the back end:
// an owned easy handle, the proxy, time-out and redirect options, and the
// texts that describe a failure.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvinta::common::http {

inline constexpr std::string_view kUserAgent = "korvinta/0.1";

// One libcurl easy handle; libcurl's global set-up runs once per process on
// first use, from any thread.
class CurlHandle {
 public:
  // Fails with libcurl's description when the handle cannot be made.
  static std::expected<CurlHandle, std::string> create();
  CurlHandle(CurlHandle&& other) noexcept;
  CurlHandle& operator=(CurlHandle&& other) noexcept;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle();

  CURL* get() const { return curl_; }
  // The buffer libcurl fills with a detailed error description.
  const char* error_buffer() const { return errors_.get(); }

 private:
  CurlHandle(CURL* curl, std::unique_ptr<char[]> errors) : curl_(curl), errors_(std::move(errors)) {}
  CURL* curl_ = nullptr;
  std::unique_ptr<char[]> errors_;
};

struct ClientOptions {
  // A proxy for every scheme and every host (no NO_PROXY bypass). When
  // absent, libcurl's own handling of the proxy environment variables applies.
  std::optional<std::string> proxy;
  std::chrono::milliseconds connect_timeout{20'000};
  // A bound on the whole transfer; zero means none.
  std::chrono::milliseconds total_timeout{0};
  bool follow_redirects = true;
  long max_redirects = 10;
};

// Sets the user agent, the options above, HTTP and HTTPS as the only
// protocols (also for redirects) and the error buffer. Fails with libcurl's
// description (e.g. a proxy scheme libcurl does not know).
std::expected<void, std::string> configure(const CurlHandle& handle, const ClientOptions& options);

// libcurl's detailed text when it wrote one, else its text for the code.
std::string describe_error(CURLcode code, const char* error_buffer);

// The standard reason phrase of a status code ("Not Found"), or
// "<unknown status code>".
std::string_view reason_phrase(long status);

// "404 Not Found": the code, a blank and its reason phrase.
std::string status_line(long status);

}  // namespace korvinta::common::http

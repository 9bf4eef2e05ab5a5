// The account service as the client sees it: where it lives, what its
// answers look like, and how every answer becomes data or an ApiError.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "account/api_error.hpp"
#include "commands/records.hpp"

namespace korvinta::account {

// Paths of the service; every request is a POST with a JSON body.
namespace paths {
inline constexpr std::string_view kAuthStart = "/api/korvinta/app/auth/start";
inline constexpr std::string_view kAuthPoll = "/api/korvinta/app/auth/poll";
inline constexpr std::string_view kStatus = "/api/korvinta/app/status";
inline constexpr std::string_view kUsage = "/api/korvinta/app/usage";
inline constexpr std::string_view kLogout = "/api/korvinta/app/logout";
inline constexpr std::string_view kAiService = "/api/korvinta/ai";
inline constexpr std::string_view kChatCompletions = "/chat/completions";
inline constexpr std::string_view kSignInPage = "/korvinta/app-login";
inline constexpr std::string_view kAccountPage = "/account/korvinta";
inline constexpr std::string_view kAiUsagePage = "/account/ai";
}  // namespace paths

// The text every request fails with while the build names no service.
inline constexpr std::string_view kNotConfiguredText = "此版本没有配置账号服务地址，无法连接账号服务。";

// The service's web site: the base address of everything the account client
// and the AI service use, and the name the messages show for it.
struct ServiceSite {
  std::string base_url;   // as configured; https:// (http:// to loopback only in test builds)
  std::string site_name;  // as configured; empty: the host of the base address
  bool allow_loopback_http = false;
};

// The site of the build settings; a test build also reads
// KORVINTA_TEST_ACCOUNT_BASE_URL and accepts http:// to a loopback host.
ServiceSite built_in_site();

// The base address without surrounding white space and trailing "/".
std::string account_service_url(const ServiceSite& site);
// The chat-completion address of the AI service under the base.
std::string ai_service_url(const ServiceSite& site);
// The configured site name (trimmed), else the base address's host, else "账号服务".
std::string site_display_name(const ServiceSite& site);

// The base address when requests may be sent to it; otherwise the
// "NETWORK_ERROR" every request fails with at once (no service configured, or
// an address that is not https://, or plain http:// to a host that is not
// loopback in a test build).
std::expected<std::string, ApiError> usable_service_url(const ServiceSite& site);

// The messages of the service layer.
std::string connect_failure_text(std::string_view site_name, std::string_view detail);
std::string unreadable_answer_text(std::string_view site_name, long status);
std::string refused_text(std::string_view site_name, long status);

// The service's answer wrapper. A null member counts as missing.
struct Envelope {
  bool ok = false;
  std::optional<nlohmann::json> data;
  std::optional<std::string> code;
  std::optional<std::string> message;
};

constexpr auto record_fields(std::type_identity<Envelope>) {
  using commands::field;
  return commands::fields("Envelope", field("ok", &Envelope::ok), field("data", &Envelope::data),
                          field("code", &Envelope::code), field("message", &Envelope::message));
}

// Reads a body that must be exactly one Envelope object, surrounded by
// nothing but blanks, tabs, carriage returns and line feeds. Unknown members
// are ignored; a member that occurs twice, a member of the wrong type or a
// missing `ok` make it unreadable (nothing).
std::optional<Envelope> parse_envelope(std::string_view body);

// Judges one answer of the service. `body` is nothing when reading it
// failed. The HTTP status decides nothing by itself: it only shows in the
// messages.
std::expected<nlohmann::json, ApiError> judge_service_answer(long status, const std::optional<std::string>& body,
                                                             std::string_view site_name);

// A request body as the service receives it: compact, members in ascending
// byte order of their names (nlohmann::json keeps its keys sorted).
std::string request_body_text(const nlohmann::json& body);

}  // namespace korvinta::account

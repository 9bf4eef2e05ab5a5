#include "account/service.hpp"

#include <fmt/format.h>

#include "common/build_settings.hpp"
#include "common/build_settings_values.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace korvinta::account {

namespace {

// The host the parser reads in the address ("" when it reads none).
std::string address_host(const std::string& url) {
  auto parts = net::parse_url(url);
  return parts ? std::move(parts->host) : std::string();
}

}  // namespace

ServiceSite built_in_site() {
  ServiceSite site;
  site.base_url = common::build_setting(build::kAccountBaseUrl, "KORVINTA_TEST_ACCOUNT_BASE_URL");
  site.site_name = build::kAccountSiteName;
#ifdef KORVINTA_TEST_HOOKS
  site.allow_loopback_http = true;
#endif
  return site;
}

std::string account_service_url(const ServiceSite& site) {
  std::string_view url = common::trim_unicode(site.base_url);
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::string ai_service_url(const ServiceSite& site) {
  return account_service_url(site) + std::string(paths::kAiService) + std::string(paths::kChatCompletions);
}

std::string site_display_name(const ServiceSite& site) {
  const std::string_view configured = common::trim_unicode(site.site_name);
  if (!configured.empty()) return std::string(configured);
  const std::string host = address_host(account_service_url(site));
  if (!host.empty()) return host;
  return "账号服务";
}

std::expected<std::string, ApiError> usable_service_url(const ServiceSite& site) {
  std::string base = account_service_url(site);
  if (base.empty()) return std::unexpected(api_error(codes::kNetwork, kNotConfiguredText));
  const std::string host = address_host(base);
  const bool https = base.starts_with("https://");
  const bool loopback_http = site.allow_loopback_http && base.starts_with("http://") && net::is_loopback_host(host);
  if ((!https && !loopback_http) || host.empty() || net::has_blank_or_control(base)) {
    return std::unexpected(api_error(codes::kNetwork, fmt::format("账号服务地址无效：{}", base)));
  }
  return base;
}

std::string connect_failure_text(std::string_view site_name, std::string_view detail) {
  return fmt::format("无法连接 {}：{}", site_name, detail);
}

std::string unreadable_answer_text(std::string_view site_name, long status) {
  return fmt::format("{} 返回了无法解析的响应（{}）。", site_name, net::http::status_line(status));
}

std::string refused_text(std::string_view site_name, long status) {
  return fmt::format("{} 拒绝了请求（{}）。", site_name, net::http::status_line(status));
}

std::optional<Envelope> parse_envelope(std::string_view body) {
  // The JSON reader would skip a byte-order mark; the service never sends one.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // A member named twice in the envelope makes it unreadable; inside `data`
  // the later one counts, as for any JSON value.
  auto value = common::parse_json_strict(body, [](common::JsonPlace place, std::string_view) { return place.empty(); });
  if (!value || !value->is_object()) return std::nullopt;
  auto envelope = commands::read_record<Envelope>(*value);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

std::expected<nlohmann::json, ApiError> judge_service_answer(long status, const std::optional<std::string>& body,
                                                             std::string_view site_name) {
  std::optional<Envelope> envelope;
  if (body) envelope = parse_envelope(*body);
  if (!envelope) return std::unexpected(api_error(codes::kInvalidResponse, unreadable_answer_text(site_name, status)));
  if (!envelope->ok) {
    return std::unexpected(ApiError{envelope->code.value_or(std::string(codes::kServer)),
                                    envelope->message.value_or(refused_text(site_name, status))});
  }
  if (!envelope->data) {
    return std::unexpected(api_error(codes::kInvalidResponse, fmt::format("{} 的响应里没有数据（{}）。", site_name,
                                                                          net::http::status_line(status))));
  }
  return std::move(*envelope->data);
}

std::string request_body_text(const nlohmann::json& body) {
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvinta::account

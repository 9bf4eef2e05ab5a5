// The user's proxy text: validation, the short address that messages show,
// the computer's own proxy, and the proxy test.
#pragma once

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"
#include "platform/system_proxy.hpp"

namespace korvinta::net {

// Trimmed, at most 300 bytes, no white space or control character inside,
// "http://" put in front of a text without "://", a URL of scheme http,
// https, socks5, socks5h or socks4 with a host. Answers the text itself (not
// a re-serialised URL) or the Chinese reason.
std::expected<std::string, std::string> normalize_proxy(std::string_view text);

// A proxy text as a job takes it from the page: blank means none (the
// environment's), anything else must pass normalize_proxy (its refusal is
// the error).
std::expected<std::optional<std::string>, std::string> optional_proxy(std::string_view text);

// "host:port" (the scheme's default port when none is given; the host alone
// for socks schemes without a port), or "代理" when the text is no URL with a
// host. User name and password never appear.
std::string proxy_display_address(std::string_view proxy);

// "代理连接失败：{}" with every occurrence of the proxy text in the client's
// description replaced by its display address.
std::string proxy_failure_message(std::string_view proxy, std::string_view client_error);

struct SystemProxy {
  std::optional<std::string> proxy;  // a normalised proxy
  bool enabled = false;
};

// The environment's proxy when it is acceptable (then enabled), else the
// desktop's: enabled when its mode is "manual"; the HTTPS host, else the HTTP
// host, else the SOCKS host.
SystemProxy system_proxy_from(const std::optional<std::string>& environment,
                              const std::optional<platform::DesktopProxySettings>& desktop);

SystemProxy detect_system_proxy(const platform::EnvReader& env = platform::process_env());

struct ProxyTestResult {
  bool ok = true;
  std::string message;
};
// {ok, message}
nlohmann::ordered_json to_json(const ProxyTestResult& result);

struct ProxyTestOptions {
  std::string check_url;  // empty: the build setting
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{20'000};
};

// Fetches the check address through the proxy only (no host bypasses it).
std::expected<ProxyTestResult, std::string> run_proxy_test(std::string_view proxy,
                                                           const ProxyTestOptions& options = {});

}  // namespace korvinta::net

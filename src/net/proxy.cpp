/*
 * Checks and normalises the user's proxy text, shortens a proxy to a host:port for messages, picks
 * the computer's proxy from the environment or the desktop settings, and tests a proxy by fetching
 * a check address through it. normalize_proxy is the gate for every other path: optional_proxy
 * wraps it, system_proxy_from keeps only texts it accepts, and run_proxy_test refuses before any
 * network work when it fails. Parsing goes through parse_url, so the scheme and host checked are
 * the ones libcurl reads. Every failure comes back as a display text in the expected's error,
 * never as an exception.
 */
#include "net/proxy.hpp"

#include <array>
#include <limits>

#include "common/build_settings.hpp"
#include "common/build_settings_values.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace korvinta::net {

namespace {

constexpr size_t kMaxProxyBytes = 300;
constexpr std::string_view kProxyInvalid = "代理地址无效";
constexpr std::string_view kProxyUnparsable = "代理地址无效，例如 http://127.0.0.1:7890 或 socks5://127.0.0.1:10808";
constexpr std::string_view kProxyScheme = "代理只支持 http、https 或 socks5，例如 http://127.0.0.1:7890";
constexpr std::string_view kProxyNoHost = "代理地址缺少主机";
// Compared exactly against the scheme parse_url lower-cases; of these only http and https count as
// special below, so the socks schemes take the non-special branch when a parse fails.
constexpr std::array<std::string_view, 5> kProxySchemes = {"http", "https", "socks5", "socks5h", "socks4"};

// Tells the web's schemes, whose URLs must have a host, from others, so a kNoHost parse failure
// can be worded as a missing host or as an unparsable text.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Supplies the port shown when the address names none; the socks schemes get none, so their
// display is the host alone.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> normalize_proxy(std::string_view text) {
  // Trimming takes Unicode blanks off the ends, so a paste with a trailing U+3000 still passes,
  // while a blank inside the text is refused by has_blank_or_control.
  const std::string_view trimmed = common::trim_unicode(text);
  if (trimmed.empty()) return std::unexpected(std::string("请填写代理地址"));
  if (trimmed.size() > kMaxProxyBytes || has_blank_or_control(trimmed)) {
    return std::unexpected(std::string(kProxyInvalid));
  }
  const std::string candidate =
      trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : "http://" + std::string(trimmed);
  // The scheme as typed is needed for the parse-failure branch, where there is no parsed scheme;
  // the find always succeeds because the candidate holds "://".
  const std::string written_scheme = common::ascii_lower(candidate.substr(0, candidate.find("://")));
  auto is_allowed = [](std::string_view scheme) {
    for (const auto allowed : kProxySchemes) {
      if (scheme == allowed) return true;
    }
    return false;
  };
  auto url = parse_url(candidate);
  if (!url) {
    // A URL of a non-special scheme may lack a host; special schemes need one.
    if (url.error() == UrlError::kNoHost && !is_special_scheme(written_scheme)) {
      return std::unexpected(std::string(is_allowed(written_scheme) ? kProxyNoHost : kProxyScheme));
    }
    return std::unexpected(std::string(kProxyUnparsable));
  }
  if (!is_allowed(url->scheme)) return std::unexpected(std::string(kProxyScheme));
  // Catches a parse that succeeded with an empty host, which only a non-special scheme can give.
  if (url->host.empty()) return std::unexpected(std::string(kProxyNoHost));
  // The candidate, not url->serialized, is returned, so the HTTP client gets the user's own text,
  // plus the prefix when one was added.
  return candidate;
}

std::expected<std::optional<std::string>, std::string> optional_proxy(std::string_view text) {
  // Blank is a success holding an empty optional, kept apart from an invalid text, which is an
  // error.
  if (common::is_blank(text)) return std::optional<std::string>();
  auto proxy = normalize_proxy(text);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  return std::optional<std::string>(std::move(*proxy));
}

std::string proxy_display_address(std::string_view proxy) {
  const std::string fallback = "代理";
  auto url = parse_url(std::string(proxy));
  if (!url) return fallback;
  // Only the host and port are read from the parse, so a user name or password in the proxy never
  // reaches the result; ascii_host shows an international name in its "xn--" form.
  auto& host = url->ascii_host;
  if (!host || host->empty()) return fallback;
  // Hosts of the web's schemes are names without case; another scheme's
  // host is shown as written.
  if (is_special_scheme(url->scheme)) *host = common::ascii_lower(*host);
  std::optional<int> port;
  if (url->port) {
    port = common::parse_integer<int>(*url->port);
  } else {
    port = default_port(url->scheme);
  }
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string proxy_failure_message(std::string_view proxy, std::string_view client_error) {
  std::string text(client_error);
  if (!proxy.empty()) {
    const std::string display = proxy_display_address(proxy);
    for (size_t at = text.find(proxy); at != std::string::npos; at = text.find(proxy, at + display.size())) {
      text.replace(at, proxy.size(), display);
    }
  }
  return "代理连接失败：" + text;
}

// An environment text that normalize_proxy refuses is skipped without a word, and the desktop
// settings are used instead.
SystemProxy system_proxy_from(const std::optional<std::string>& environment,
                              const std::optional<platform::DesktopProxySettings>& desktop) {
  if (environment) {
    if (auto proxy = normalize_proxy(*environment)) return SystemProxy{std::move(*proxy), true};
  }
  if (!desktop) return {};
  SystemProxy out;
  // Only the mode decides enabled; the proxy is still filled from the desktop's hosts when the
  // mode is not manual, so a caller can show the address while it is off.
  out.enabled = desktop->mode == "manual";
  auto value = [](const platform::HostPort& hp, std::string_view scheme) -> std::optional<std::string> {
    const std::string host(common::trim_unicode(hp.host));
    if (host.empty()) return std::nullopt;
    if (host.find("://") != std::string::npos) return host;
    const bool bare_ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    std::string text = std::string(scheme) + "://" + (bare_ipv6 ? "[" + host + "]" : host);
    if (hp.port > 0) text += ":" + std::to_string(hp.port);
    return text;
  };
  // The first entry with a non-blank host is chosen before it is normalised, so when
  // normalize_proxy refuses it, proxy stays empty and the later entries are not tried. The HTTPS
  // and HTTP entries are both written with scheme http.
  auto choice = value(desktop->https, "http");
  if (!choice) choice = value(desktop->http, "http");
  if (!choice) choice = value(desktop->socks, "socks5");
  if (choice) {
    if (auto proxy = normalize_proxy(*choice)) out.proxy = std::move(*proxy);
  }
  return out;
}

SystemProxy detect_system_proxy(const platform::EnvReader& env) {
  const auto environment = platform::environment_proxy(env);
  // The environment text is checked here as well, so a refused one is never passed on and the
  // desktop settings are read instead.
  if (environment && normalize_proxy(*environment)) return system_proxy_from(environment, std::nullopt);
  return system_proxy_from(std::nullopt, platform::read_desktop_proxy_settings());
}

nlohmann::ordered_json to_json(const ProxyTestResult& result) {
  nlohmann::ordered_json out;
  out["ok"] = result.ok;
  out["message"] = result.message;
  return out;
}

std::expected<ProxyTestResult, std::string> run_proxy_test(std::string_view proxy_text,
                                                           const ProxyTestOptions& options) {
  auto proxy = normalize_proxy(proxy_text);
  if (!proxy) return std::unexpected(proxy.error());
  // An empty check_url takes the address from the build settings.
  const std::string check_url = options.check_url.empty()
                                    ? common::build_setting(build::kProxyCheckUrl, "KORVINTA_TEST_PROXY_CHECK_URL")
                                    : options.check_url;
  // The body is not wanted, only the status.
  const http::Request request{.url = check_url,
                              .proxy = *proxy,
                              .connect_timeout = options.connect_timeout,
                              .total_timeout = options.total_timeout,
                              .max_redirects = 5,
                              .max_body_bytes = std::numeric_limits<std::uint64_t>::max(),
                              .read_error_body = false,
                              .on_body = [](std::string_view) -> std::expected<void, std::string> { return {}; }};
  // Each body chunk is dropped by on_body, and the byte cap is the largest 64-bit value, so only
  // the status matters and a large body never fails the test.
  auto answer = http::perform(request);
  if (!answer) {
    // A proxy that wants credentials refuses the HTTPS tunnel with 407.
    if (answer.error().proxy_status == 407) return std::unexpected(std::string("代理要求用户名和密码"));
    // Every other client failure is reworded with the proxy text replaced by its display address.
    return std::unexpected(proxy_failure_message(*proxy, answer.error().text));
  }
  const long status = answer->status;
  // A 2xx or 3xx status, after at most five redirects, counts as reached. Every other outcome is
  // returned as an error, so a result that comes back always has ok true.
  if (status >= 200 && status <= 399) {
    return ProxyTestResult{true, "可以连上 YouTube（" + proxy_display_address(*proxy) + "）"};
  }
  if (status == 407) return std::unexpected(std::string("代理要求用户名和密码"));
  return std::unexpected("代理已响应，但 YouTube 返回 " + std::to_string(status));
}

}  // namespace korvinta::net

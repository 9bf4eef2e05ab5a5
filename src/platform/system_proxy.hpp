// The proxy the computer is already set up to use: the proxy environment
// variables and GNOME's proxy settings. The raw values only; the network
// layer (net/proxy) decides what is acceptable.
#pragma once

#include <optional>
#include <string>

#include "platform/folders.hpp"

namespace korvinta::platform {

// The value of the first of HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy,
// HTTP_PROXY, http_proxy that is set, valid UTF-8 and not blank (untrimmed).
std::optional<std::string> environment_proxy(const EnvReader& env = process_env());

struct HostPort {
  std::string host;
  int port = 0;
};

// GNOME's org.gnome.system.proxy settings.
struct DesktopProxySettings {
  std::string mode;  // "none", "manual" or "auto"
  HostPort https;    // an HTTP proxy for HTTPS targets
  HostPort http;
  HostPort socks;
};

// Read through GSettings when the schema is installed; nothing otherwise.
std::optional<DesktopProxySettings> read_desktop_proxy_settings();

}  // namespace korvinta::platform

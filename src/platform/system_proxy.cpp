/*
 * Reads the proxy the computer is set up with, from environment variables and from GNOME's
 * GSettings. The variables are tried in a fixed order, HTTPS first. GSettings is opened only after
 * its schema is found, and each of the three child groups gives one host and port.
 */
#include "platform/system_proxy.hpp"

#include <gio/gio.h>

#include <memory>

#include "common/text.hpp"

namespace korvinta::platform {

std::optional<std::string> environment_proxy(const EnvReader& env) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto value = env(name);
    // A variable that is unset, blank or not valid UTF-8 falls through to the next name.
    if (!value || !common::is_valid_utf8(*value) || common::is_blank(*value)) continue;
    return value;
  }
  return std::nullopt;
}

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;

std::string string_key(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  // A null string reads as empty.
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

HostPort host_port(GSettings* parent, const char* child_name) {
  SettingsPtr child(g_settings_get_child(parent, child_name));
  // A missing child group gives an empty host and port 0.
  if (!child) return {};
  return HostPort{string_key(child.get(), "host"), g_settings_get_int(child.get(), "port")};
}

}  // namespace

std::optional<DesktopProxySettings> read_desktop_proxy_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  // g_settings_new aborts the process on a schema that is not installed, so the schema is looked
  // up first.
  if (schema == nullptr) return std::nullopt;
  g_settings_schema_unref(schema);
  SettingsPtr settings(g_settings_new("org.gnome.system.proxy"));
  if (!settings) return std::nullopt;
  DesktopProxySettings out;
  out.mode = string_key(settings.get(), "mode");
  out.https = host_port(settings.get(), "https");
  out.http = host_port(settings.get(), "http");
  out.socks = host_port(settings.get(), "socks");
  return out;
}

}  // namespace korvinta::platform

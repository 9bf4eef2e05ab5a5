#include "platform/desktop.hpp"

#include <gio/gio.h>

#include <memory>
#include <vector>

#include "common/build_settings.hpp"

namespace korvinta::platform {

namespace {

constexpr int kDbusTimeoutMs = 3'000;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string test_opener() { return common::build_setting("", "KORVINTA_TEST_OPENER"); }

// Starts the program detached (GLib reaps the intermediate child), with
// stdin from /dev/null.
std::expected<void, std::string> start_detached(const std::string& program, const std::string& argument) {
  std::vector<gchar*> argv{const_cast<gchar*>(program.c_str()), const_cast<gchar*>(argument.c_str()), nullptr};
  GError* raw = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &raw)) {
    ErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "spawn failed"));
  }
  return {};
}

// Asks the session's file manager to show the item; false when none answered.
bool show_over_dbus(const std::filesystem::path& item, bool is_file) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr) return false;
  std::unique_ptr<GDBusConnection, void (*)(gpointer)> owned(bus, g_object_unref);
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  if (uri == nullptr) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", is_file ? "ShowItems" : "ShowFolders",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kDbusTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::expected<void, std::string> reveal_path(const std::filesystem::path& item, bool is_file) {
  if (auto opener = test_opener(); !opener.empty()) return start_detached(opener, item.string());
  if (show_over_dbus(item, is_file)) return {};
  const std::filesystem::path folder = is_file ? item.parent_path() : item;
  return start_detached("xdg-open", folder.string());
}

std::expected<void, std::string> open_with_desktop(std::string_view target) {
  const std::string text(target);
  // A leading "-" would read as an option of the opener.
  if (text.empty() || text[0] == '-') return std::unexpected(std::string("invalid target"));
  if (auto opener = test_opener(); !opener.empty()) return start_detached(opener, text);
  return start_detached("xdg-open", text);
}

}  // namespace korvinta::platform

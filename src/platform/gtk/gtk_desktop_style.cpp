// The desktop's style read from the settings portal and followed.
#include "platform/gtk/gtk_desktop_style.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace korvinta::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The number inside a setting's value, however deeply it is wrapped in
// variants (Read wraps it once more than ReadOne).
std::optional<guint32> scheme_of(GVariant* value) {
  // Takes its own reference so each outer layer can be released the same way. A v holding a v
  // holding a u, as Read gives, unwraps twice. Any other inner type gives nothing.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<guint32> scheme;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return scheme;
}

}  // namespace

// Kept in a shared_ptr so that the asynchronous D-Bus callbacks hold only weak pointers. Once
// DesktopStyle is gone, those callbacks fail to lock it and do nothing.
struct DesktopStyle::State : std::enable_shared_from_this<State> {
  // Shared by the bus lookup and every read, so one cancel in the destructor ends all pending
  // calls.
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  // GTK's own dark preference, for a desktop that states none.
  std::optional<gboolean> own_preference;

  ~State() {
    // Cancelled calls still finish later on the main loop; their callbacks free their own data and
    // find the state gone.
    g_cancellable_cancel(cancellable);
    if (bus != nullptr) {
      if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_object_unref(bus);
    }
    g_object_unref(cancellable);
  }

  // 1: the desktop prefers dark; 2: light; 0 (or anything else): no preference.
  void apply(guint32 scheme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    // The value GTK had before the first answer is captured once, so that "no preference" restores
    // it. For example, own FALSE, then scheme 1 sets TRUE, then scheme 0 returns to FALSE.
    if (!own_preference) {
      gboolean own = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
      own_preference = own;
    }
    const gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : *own_preference;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }

  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer weak_ptr) {
    // The weak pointer is owned by the subscription, whose destroy notify frees it, not this
    // handler.
    auto state = static_cast<std::weak_ptr<State>*>(weak_ptr)->lock();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    // Every settings change on the portal arrives here, so the namespace and key are checked.
    if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
      if (auto scheme = scheme_of(value)) state->apply(*scheme);
    }
    g_variant_unref(value);
  }

  // Asks the portal for the preference now: ReadOne, or Read on a portal
  // older than it.
  void read(const char* method) {
    // The boolean passed along records whether this call was Read, so a failing Read is never
    // retried.
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, kSettingsInterface, method, g_variant_new("(ss)", kAppearance, kColorScheme),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &State::on_read,
        new std::pair<std::weak_ptr<State>, bool>(weak_from_this(), method == std::string_view("Read")));
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::pair<std::weak_ptr<State>, bool>> asked(
        static_cast<std::pair<std::weak_ptr<State>, bool>*>(data));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto state = asked->first.lock();
    if (answer == nullptr) {
      // Only UnknownMethod means an older portal; any other error, cancellation included, leaves
      // GTK's settings as they are.
      const bool old_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (state && old_portal && !asked->second) state->read("Read");
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    if (state) {
      if (auto scheme = scheme_of(value)) state->apply(*scheme);
    }
    g_variant_unref(value);
    g_variant_unref(answer);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
    // The error is discarded: with no connection there is nothing to follow.
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    auto state = weak->lock();
    if (bus == nullptr) return;  // no session bus: GTK's own settings stand
    if (!state) {
      g_object_unref(bus);
      return;
    }
    state->bus = bus;
    // Subscribing before the first read means a change made while that read is pending still
    // arrives as a signal.
    state->subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::on_changed, new std::weak_ptr<State>(state),
        [](gpointer weak) { delete static_cast<std::weak_ptr<State>*>(weak); });
    state->read("ReadOne");
  }
};

DesktopStyle::DesktopStyle() : state_(std::make_shared<State>()) {
  // The constructor only starts the lookup; nothing changes until the main loop runs the
  // callbacks.
  g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, &State::on_bus, new std::weak_ptr<State>(state_));
}

DesktopStyle::~DesktopStyle() = default;

}  // namespace korvinta::platform

// The desktop session through GTK's application: uniqueness and files handed
// over on the session bus, GLib's notifications and GTK's inhibitor.
#include "platform/gtk/gtk_session.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/gtk/gtk_host.hpp"

namespace korvinta::platform {
namespace {

// One notification at a time: the word that a job goes on behind the hidden
// window is replaced by the word of how it ended.
constexpr const char* kNotificationId = "job";
constexpr auto kAwakeFlags =
    static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_SUSPEND | GTK_APPLICATION_INHIBIT_IDLE);

template <typename T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};

// The local path of a file, or its address when it has none (another
// machine's file, a web address): the page says it cannot open that.
std::string name_of(GFile* file) {
  if (std::unique_ptr<char, GFree<char>> path(g_file_get_path(file)); path) return path.get();
  std::unique_ptr<char, GFree<char>> uri(g_file_get_uri(file));
  return uri ? uri.get() : std::string();
}

// Files as the command line names them: relative to the working folder, or addresses.
std::vector<GFile*> files_of(const std::vector<std::string>& arguments) {
  std::vector<GFile*> files;
  for (const auto& argument : arguments) files.push_back(g_file_new_for_commandline_arg(argument.c_str()));
  return files;
}

void unref_all(std::vector<GFile*>& files) {
  for (GFile* file : files) g_object_unref(file);
  files.clear();
}

// A hold on the machine's sleep, released on the main thread when dropped.
class AwakeHold {
 public:
  AwakeHold(std::weak_ptr<GtkDesktopSession> session, std::shared_ptr<MainQueue> queue, GtkApplication* application)
      : session_(std::move(session)),
        queue_(std::move(queue)),
        application_(application),
        cookie_(std::make_shared<guint>(0)) {}
  ~AwakeHold() {
    queue_->post([session = session_, application = application_, cookie = cookie_] {
      if (session.lock() && *cookie != 0) gtk_application_uninhibit(application, *cookie);
    });
  }
  AwakeHold(const AwakeHold&) = delete;
  AwakeHold& operator=(const AwakeHold&) = delete;

  // Asks for the inhibitor; posted like the release, so it always comes first.
  void take(std::string reason) {
    queue_->post([session = session_, application = application_, cookie = cookie_, reason] {
      auto self = session.lock();
      if (!self) return;
      // The window is named where it can be (the desktop may show it beside
      // the reason), once it exists on the display.
      GtkWindow* window = self->window();
      GtkWindow* named = window != nullptr && gtk_widget_get_realized(GTK_WIDGET(window)) ? window : nullptr;
      *cookie = gtk_application_inhibit(application, named, kAwakeFlags, reason.c_str());
    });
  }

 private:
  std::weak_ptr<GtkDesktopSession> session_;
  std::shared_ptr<MainQueue> queue_;
  GtkApplication* application_;
  std::shared_ptr<guint> cookie_;  // main thread only
};

// Starts GTK, once for the process: the session's start does, before
// anything else of GTK is used.
bool init_gtk(const std::string& application_id, std::string& error) {
  // The program name (set before GTK starts) and class become the window's
  // WM_CLASS and its Wayland app id, which must equal the desktop entry's id.
  // GTK derives a capitalised class while it starts, so ours is set after.
  if (!application_id.empty()) g_set_prgname(application_id.c_str());
  // The locale is the one main chose (use_user_locale): GTK's own choice
  // would read numbers in the user's way too.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "无法连接到图形界面（没有可用的显示器）";
    return false;
  }
  if (!application_id.empty()) gdk_set_program_class(application_id.c_str());
  return true;
}

// The session bus connection that everything in the process shares (the
// application, its notifications and inhibitor, the file manager's and the
// window keeper's calls), made to outlive the bus: GDBus ends the process
// when that connection closes, which would cancel a running job. Held for
// the life of the session, so no later user makes a new one that would end
// the process again. Null without a session bus.
GDBusConnection* keep_session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace

SessionStart start_desktop_session(const std::string& application_id, const std::vector<std::string>& arguments) {
  SessionStart start;
  if (!init_gtk(application_id, start.error)) return start;
  // Before the application registers on it: whatever is built on the bus
  // from here on shares a connection whose closing no longer ends the process.
  GDBusConnection* bus = keep_session_bus();
  std::vector<GFile*> files = files_of(arguments);
  GtkApplication* application = nullptr;
  if (g_application_id_is_valid(application_id.c_str())) {
    application = gtk_application_new(application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    GError* error = nullptr;
    // Without a session bus this still succeeds, as an application of its own.
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
      std::fprintf(stderr, "cannot register the application on the session bus: %s\n",
                   error != nullptr ? error->message : "");
      if (error != nullptr) g_error_free(error);
      g_object_unref(application);
      application = nullptr;
    } else if (g_application_get_is_remote(G_APPLICATION(application))) {
      // The running instance takes the files and shows its window. The call
      // must be on its way before this process ends.
      if (files.empty()) {
        g_application_activate(G_APPLICATION(application));
      } else {
        g_application_open(G_APPLICATION(application), files.data(), static_cast<gint>(files.size()), "");
      }
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application))) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      // Not released: this process ends now, and a registered application
      // that goes away without its own event loop only earns a warning.
      unref_all(files);
      if (bus != nullptr) g_object_unref(bus);
      start.handed_over = true;
      return start;
    }
  }
  std::vector<std::string> names;
  for (GFile* file : files) names.push_back(name_of(file));
  unref_all(files);
  auto session = std::make_shared<GtkDesktopSession>(application, bus, application_id, std::move(names));
  start.session = session;
  // The window is built in this session: the host is handed the session it
  // belongs to, and GTK is up by then.
  start.open_window = [session](HostConfig config, std::string& error) {
    return create_gtk_host(std::move(config), session, error);
  };
  return start;
}

GtkDesktopSession::GtkDesktopSession(GtkApplication* application, GDBusConnection* bus, std::string application_id,
                                     std::vector<std::string> files)
    : application_(application),
      bus_(bus),
      application_id_(std::move(application_id)),
      pending_files_(std::move(files)) {
  connect_application();
  if (bus_ != nullptr) {
    // Already gone between its start and here: as if it closed now.
    if (g_dbus_connection_is_closed(bus_)) {
      lose_bus("closed before the window opened");
    } else {
      g_signal_connect(bus_, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError* error, gpointer self) {
                         static_cast<GtkDesktopSession*>(self)->lose_bus(error != nullptr ? error->message : "");
                       }),
                       this);
    }
  }
}

GtkDesktopSession::~GtkDesktopSession() {
  if (bus_ != nullptr) {
    g_signal_handlers_disconnect_by_data(bus_, this);
    g_object_unref(bus_);
  }
  if (application_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

// Without its bus the program goes on as one of its own: a later start can
// no longer hand it its files, and there is nobody to show a notification
// or to hold the machine awake for it, so neither is asked for any more.
void GtkDesktopSession::lose_bus(std::string_view why) {
  if (bus_lost_) return;
  bus_lost_ = true;
  std::fprintf(stderr, "lost the session bus (%.*s): going on without notifications and the one-instance rule\n",
               static_cast<int>(why.size()), why.data());
}

bool GtkDesktopSession::on_bus() const { return application_ != nullptr && !bus_lost_; }

void GtkDesktopSession::connect_application() {
  if (application_ == nullptr) return;
  // Another start on the session bus: without files it only shows the window.
  g_signal_connect(application_, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkDesktopSession*>(self)->present(); }),
                   this);
  g_signal_connect(application_, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
                     std::vector<std::string> names;
                     for (gint i = 0; i < count; ++i) names.push_back(name_of(files[i]));
                     auto* session = static_cast<GtkDesktopSession*>(self);
                     session->present();
                     session->hand_over(std::move(names));
                   }),
                   this);
  // The notifications' actions: show the window; show it and the file.
  GSimpleAction* present = g_simple_action_new("present", nullptr);
  g_signal_connect(present, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                     static_cast<GtkDesktopSession*>(self)->present();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(present));
  g_object_unref(present);
  // The path travels as bytes: a file name need not be UTF-8.
  GSimpleAction* reveal = g_simple_action_new("reveal", G_VARIANT_TYPE_BYTESTRING);
  g_signal_connect(reveal, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer self) {
                     static_cast<GtkDesktopSession*>(self)->present();
                     std::string path = g_variant_get_bytestring(target);
                     // The file manager may take a moment: never on the window's thread.
                     std::thread([path = std::move(path)] { (void)reveal_path(path, true); }).detach();
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(reveal));
  g_object_unref(reveal);
}

void GtkDesktopSession::attach(SessionWindow& owner, GtkWindow* window, AppHandle events) {
  owner_ = &owner;
  window_ = window;
  events_ = std::move(events);
  // The window belongs to the application, whose id the desktop reads
  // (_GTK_APPLICATION_ID, the Wayland app id) to find the desktop entry. GTK
  // puts the id on the window when it is realised, so this comes first.
  if (application_ != nullptr) gtk_window_set_application(window, application_);
}

void GtkDesktopSession::detach() {
  owner_ = nullptr;
  window_ = nullptr;
  events_.reset();
}

void GtkDesktopSession::hand_over(std::vector<std::string> paths) {
  if (paths.empty()) return;
  for (auto& path : paths) pending_files_.push_back(std::move(path));
  if (events_) events_->emit(kFilesOpenedEvent, "null");
}

std::vector<std::string> GtkDesktopSession::take_opened_files() { return std::exchange(pending_files_, {}); }

void GtkDesktopSession::present() {
  if (owner_ != nullptr) owner_->present();
}

void GtkDesktopSession::notify(const Notification& notification) {
  if (!on_bus()) return;
  GNotification* note = g_notification_new(notification.title.c_str());
  if (!notification.body.empty()) g_notification_set_body(note, notification.body.c_str());
  GIcon* icon = g_themed_icon_new(application_id_.c_str());
  g_notification_set_icon(note, icon);
  g_object_unref(icon);
  if (notification.reveal_path) {
    g_notification_set_default_action_and_target_value(note, "app.reveal",
                                                       g_variant_new_bytestring(notification.reveal_path->c_str()));
  } else {
    g_notification_set_default_action(note, "app.present");
  }
  g_application_send_notification(G_APPLICATION(application_), kNotificationId, note);
  g_object_unref(note);
}

void GtkDesktopSession::withdraw_notification() {
  if (on_bus()) g_application_withdraw_notification(G_APPLICATION(application_), kNotificationId);
}

void GtkDesktopSession::flush_bus() {
  if (!on_bus()) return;
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

bool GtkDesktopSession::flow_ended(const std::optional<Notification>& notification) {
  bool sent = false;
  if (notification && (owner_ == nullptr || !owner_->seen())) {
    notify(*notification);
    sent = true;
  }
  if (owner_ != nullptr) owner_->flow_ended();
  return sent;
}

std::shared_ptr<void> GtkDesktopSession::keep_awake(std::string reason) {
  // Called from any thread: a bus lost a moment later only costs an inhibitor
  // call that fails quietly.
  if (!on_bus()) return nullptr;
  auto hold = std::make_shared<AwakeHold>(weak_from_this(), queue_, application_);
  hold->take(std::move(reason));
  return hold;
}

}  // namespace korvinta::platform

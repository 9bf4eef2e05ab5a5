// The GTK back end of the desktop session, as the window host uses it: the
// window joins the application, files dropped on it are handed over like the
// desktop's, and the desktop's requests to show it reach the window.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "platform/desktop_session.hpp"
#include "platform/gtk/gtk_main_queue.hpp"

namespace korvinta::platform {

// The window as the session sees it. The host owns the window and all that
// shows, hides or closes it (a close while a flow runs included); the
// session only asks it.
class SessionWindow {
 public:
  virtual ~SessionWindow() = default;
  // Shows the window, restored from minimised and raised over the others.
  virtual void present() = 0;
  // Whether the user sees the window: shown, not minimised, and active.
  virtual bool seen() const = 0;
  // A flow of the page ended; called inside the page's call that says so.
  virtual void flow_ended() = 0;
};

class GtkDesktopSession final : public DesktopSession, public std::enable_shared_from_this<GtkDesktopSession> {
 public:
  // Owns `application` (null: no application could be registered) and a
  // reference to the session bus `bus` (null: none). GTK has been started.
  GtkDesktopSession(GtkApplication* application, GDBusConnection* bus, std::string application_id,
                    std::vector<std::string> files);
  ~GtkDesktopSession() override;
  GtkDesktopSession(const GtkDesktopSession&) = delete;
  GtkDesktopSession& operator=(const GtkDesktopSession&) = delete;

  // The one way to the GTK main thread, for the session and its window.
  const std::shared_ptr<MainQueue>& main_queue() const { return queue_; }

  // The window exists: it belongs to the application from now on, `owner`
  // is asked to show it, and `events` tells the page of files handed over.
  void attach(SessionWindow& owner, GtkWindow* window, AppHandle events);
  // The window is being destroyed.
  void detach();
  GtkWindow* window() const { return window_; }

  // Files dropped on the window, taken like the desktop's.
  void hand_over(std::vector<std::string> paths);
  // Shows `notification`, in place of the one shown before.
  void notify(const Notification& notification);
  // Takes back the notification shown last.
  void withdraw_notification();
  // Sends what waits for the session bus (a notification) before the
  // application ends.
  void flush_bus();

  std::vector<std::string> take_opened_files() override;
  bool flow_ended(const std::optional<Notification>& notification) override;
  std::shared_ptr<void> keep_awake(std::string reason) override;

 private:
  void connect_application();
  void present();
  // The session bus closed: uniqueness, notifications and the inhibitor end with it.
  void lose_bus(std::string_view why);
  // The application is on a session bus that is still there.
  bool on_bus() const;

  GtkApplication* application_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::atomic<bool> bus_lost_{false};
  std::string application_id_;
  std::shared_ptr<MainQueue> queue_ = MainQueue::create();
  SessionWindow* owner_ = nullptr;
  GtkWindow* window_ = nullptr;
  AppHandle events_;
  std::vector<std::string> pending_files_;
};

}  // namespace korvinta::platform

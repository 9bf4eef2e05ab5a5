// The GTK back end of the desktop session, as the window host uses it: the
// window joins the application, files dropped on it are handed over like the
// desktop's, and a close during a job hides it instead.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "platform/desktop_session.hpp"

namespace korvinta::platform {

// Sets the program's name and class (the window's WM_CLASS and Wayland app
// id, which must equal the desktop entry's id) and starts GTK. The error
// says why GTK could not start.
bool init_gtk(const std::string& application_id, std::string& error);

class GtkDesktopSession final : public DesktopSession, public std::enable_shared_from_this<GtkDesktopSession> {
 public:
  // Owns `application` (null: no application could be registered) and a
  // reference to the session bus `bus` (null: none).
  GtkDesktopSession(GtkApplication* application, GDBusConnection* bus, std::string application_id,
                    std::vector<std::string> files);
  ~GtkDesktopSession() override;
  GtkDesktopSession(const GtkDesktopSession&) = delete;
  GtkDesktopSession& operator=(const GtkDesktopSession&) = delete;

  // The window exists: it belongs to the application from now on, and
  // `events` tells the page of files handed over.
  void attach(GtkWindow* window, AppHandle events);
  // The window is being destroyed.
  void detach();

  // Files dropped on the window, taken like the desktop's.
  void hand_over(std::vector<std::string> paths);
  // The user closed the window while a flow runs: the window hides and says
  // so once, in `notice`, until it is shown again or the flow ends.
  void hide_for_job(const Notification& notice);
  bool hidden_for_job() const { return hidden_for_job_; }
  // How many of the page's flows have ended so far.
  unsigned flows_ended() const { return flows_ended_; }
  GtkWindow* window() const { return window_; }
  // Shows the window, restored from minimised and raised over the others.
  void present();

  std::vector<std::string> take_opened_files() override;
  bool flow_ended(const std::optional<Notification>& notification) override;
  std::shared_ptr<void> keep_awake(std::string reason) override;

 private:
  void connect_application();
  bool window_seen() const;
  void send(const Notification& notification);
  void end_after_flow();
  // The session bus closed: uniqueness, notifications and the inhibitor end with it.
  void lose_bus(std::string_view why);
  // The application is on a session bus that is still there.
  bool on_bus() const;

  GtkApplication* application_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::atomic<bool> bus_lost_{false};
  std::string application_id_;
  GtkWindow* window_ = nullptr;
  AppHandle events_;
  std::vector<std::string> pending_files_;
  bool hidden_for_job_ = false;
  unsigned flows_ended_ = 0;
};

}  // namespace korvinta::platform

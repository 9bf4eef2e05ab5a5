// The GTK window's size, place and maximised state kept between runs (in
// the file window_place.hpp reads and writes), and the desktop's light or
// dark style followed while the window is open.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "platform/window_place.hpp"

namespace korvinta::platform {

class WindowPlaceKeeper {
 public:
  // Follows `window`'s place from now on (holding a reference to it).
  WindowPlaceKeeper(GtkWindow* window, std::filesystem::path file, WindowSize default_size, WindowSize min_size);
  ~WindowPlaceKeeper();
  WindowPlaceKeeper(const WindowPlaceKeeper&) = delete;
  WindowPlaceKeeper& operator=(const WindowPlaceKeeper&) = delete;

  // Before the window is first shown: its size and place as the user left
  // them, fitted to the screens there are now.
  void restore();
  // Writes where the window is now (as it closes); failures are only logged.
  void save() const;

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);

  GtkWindow* window_;
  std::filesystem::path file_;
  WindowSize default_size_;
  WindowSize min_size_;
  // The window when neither maximised nor full screen, and its state.
  std::optional<ScreenRect> normal_;
  bool maximized_ = false;
  bool fullscreen_ = false;
  gulong configure_handler_ = 0;
  gulong state_handler_ = 0;
};

// The desktop's colour-scheme preference (the settings portal's
// org.freedesktop.appearance color-scheme, which GNOME, KDE and other
// desktops set) carried into GTK's dark preference, from which the web view
// answers the page's prefers-color-scheme, at start and on every change.
// Without a portal (or with no preference) GTK's own theme settings stand.
class DesktopStyle {
 public:
  DesktopStyle();
  ~DesktopStyle();
  DesktopStyle(const DesktopStyle&) = delete;
  DesktopStyle& operator=(const DesktopStyle&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvinta::platform

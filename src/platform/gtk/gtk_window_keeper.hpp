// The GTK window's size, place and maximised state kept between runs, in
// the file window_place.hpp reads and writes.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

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
};

}  // namespace korvinta::platform

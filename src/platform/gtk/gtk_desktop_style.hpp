// The desktop's light or dark style, followed while the window is open.
#pragma once

#include <memory>

namespace korvinta::platform {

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

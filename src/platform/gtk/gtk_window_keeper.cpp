// The window's place kept between runs.
#include "platform/gtk/gtk_window_keeper.hpp"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace korvinta::platform {
namespace {

// The work areas of the screens (less their panels and docks) and the
// primary one's index.
std::pair<std::vector<ScreenRect>, std::size_t> work_areas(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  std::vector<ScreenRect> areas;
  std::size_t primary = 0;
  GdkMonitor* primary_monitor = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) continue;
    if (monitor == primary_monitor) primary = areas.size();
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  return {std::move(areas), primary};
}

// Whether a window of this size covers a whole work area: a maximised
// window whose state has not been reported yet.
bool fills_a_work_area(GtkWindow* window, int width, int height) {
  for (const auto& area : work_areas(window).first) {
    if (width >= area.width && height >= area.height) return true;
  }
  return false;
}

}  // namespace

WindowPlaceKeeper::WindowPlaceKeeper(GtkWindow* window, std::filesystem::path file, WindowSize default_size,
                                     WindowSize min_size)
    : window_(GTK_WINDOW(g_object_ref(window))),
      file_(std::move(file)),
      default_size_(default_size),
      min_size_(min_size) {
  g_signal_connect(window_, "configure-event", G_CALLBACK(&WindowPlaceKeeper::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&WindowPlaceKeeper::on_window_state), this);
}

WindowPlaceKeeper::~WindowPlaceKeeper() {
  // By handler data, not by id: a destroyed window has dropped its handlers
  // already, and GLib warns of an id that is gone.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(window_);
}

void WindowPlaceKeeper::restore() {
  const auto [areas, primary] = work_areas(window_);
  const WindowPlacement placement = place_window(read_window_place(file_), areas, primary, default_size_, min_size_);
  gtk_window_set_default_size(window_, placement.rect.width, placement.rect.height);
  gtk_window_move(window_, placement.rect.x, placement.rect.y);
  if (placement.maximized) gtk_window_maximize(window_);
  normal_ = placement.rect;
  maximized_ = placement.maximized;
}

void WindowPlaceKeeper::save() const {
  if (!normal_) return;
  if (auto written = write_window_place(file_, {*normal_, maximized_}); !written) {
    std::fprintf(stderr, "cannot keep the window's place in %s: %s\n", file_.c_str(), written.error().c_str());
  }
}

gboolean WindowPlaceKeeper::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
  auto* self = static_cast<WindowPlaceKeeper*>(self_ptr);
  // Only the window as the user sizes it: a maximised or full-screen window
  // keeps the size it is restored to.
  if (self->maximized_ || self->fullscreen_ || fills_a_work_area(self->window_, event->width, event->height)) {
    return FALSE;
  }
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(self->window_, &x, &y);
  gtk_window_get_size(self->window_, &width, &height);
  if (width > 0 && height > 0) self->normal_ = ScreenRect{x, y, width, height};
  return FALSE;
}

gboolean WindowPlaceKeeper::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  auto* self = static_cast<WindowPlaceKeeper*>(self_ptr);
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

}  // namespace korvinta::platform

#include "platform/gtk/gtk_drop.hpp"

#include <memory>
#include <utility>

namespace korvinta::platform {

FileDrops::FileDrops(WebKitWebView* view, Handlers handlers) : view_(view), handlers_(std::move(handlers)) {
  // Connected before the web view's own handlers, which run after the others:
  // the data reaches this first, and a drop of files stops here.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&FileDrops::on_motion), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&FileDrops::on_data), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&FileDrops::on_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&FileDrops::on_drop), this);
}

FileDrops::~FileDrops() { g_signal_handlers_disconnect_by_data(view_, this); }

gboolean FileDrops::on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self_ptr) {
  auto* self = static_cast<FileDrops*>(self_ptr);
  if (context != self->drag_) {
    // A new drag: the web view asks for its data on its first move, and the
    // data says what it carries.
    self->drag_ = context;
    self->items_ = {};
    self->told_ = false;
  }
  return FALSE;
}

void FileDrops::on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                        gpointer self_ptr) {
  auto* self = static_cast<FileDrops*>(self_ptr);
  if (context != self->drag_ || data == nullptr) return;
  std::unique_ptr<gchar*, decltype(&g_strfreev)> uris(gtk_selection_data_get_uris(data), &g_strfreev);
  if (!uris) return;
  std::vector<std::string> list;
  for (gchar** uri = uris.get(); *uri != nullptr; ++uri) list.emplace_back(*uri);
  self->items_ = classify_dragged_uris(list);
  if (self->items_.files.empty() && !self->items_.link) return;
  self->told_ = true;
  if (self->handlers_.changed) self->handlers_.changed(&self->items_);
}

void FileDrops::on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self_ptr) {
  auto* self = static_cast<FileDrops*>(self_ptr);
  // GTK says the drag left just before a drop too; the items stay for it.
  if (context != self->drag_ || !self->told_) return;
  self->told_ = false;
  if (self->handlers_.changed) self->handlers_.changed(nullptr);
}

gboolean FileDrops::on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self_ptr) {
  auto* self = static_cast<FileDrops*>(self_ptr);
  if (context != self->drag_ || self->items_.files.empty()) return FALSE;
  std::vector<std::string> files = std::exchange(self->items_.files, {});
  self->drag_ = nullptr;
  gtk_drag_finish(context, TRUE, FALSE, time);
  // The web view never sees this drop: nothing of it lands in a field as text.
  g_signal_stop_emission_by_name(widget, "drag-drop");
  if (self->handlers_.dropped) self->handlers_.dropped(std::move(files));
  return TRUE;
}

}  // namespace korvinta::platform

// Files dragged onto the web view from another application. WebKitGTK gives
// the page neither the paths nor the files of such a drop (only the names of
// the data types), and would put the file's address as text into a field
// dropped on; so the host reads the drag itself, tells the page what it
// carries, and takes a drop of files before the web view does. Every other
// drop (a web link, text) is the page's.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/webview/drop.hpp"

namespace korvinta::platform {

class FileDrops {
 public:
  struct Handlers {
    // The drag over the view carries these items; null: it has left.
    std::function<void(const DraggedItems*)> changed;
    // Files were dropped on the view.
    std::function<void(std::vector<std::string>)> dropped;
  };

  // Follows the drags over `view` for as long as this lives.
  FileDrops(WebKitWebView* view, Handlers handlers);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);

  WebKitWebView* view_;
  Handlers handlers_;
  GdkDragContext* drag_ = nullptr;  // the drag the items belong to; compared, never dereferenced
  DraggedItems items_;
  bool told_ = false;  // the page has been told of this drag's items
};

}  // namespace korvinta::platform

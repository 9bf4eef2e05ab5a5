// What a drag over the window carries, as the page is told while it lasts:
// local files (which the host takes when they are dropped, like files the
// desktop hands over) or a web link (which the page takes itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvinta::platform {

// The event that tells the page what the drag over the window carries
// ({"files": [paths], "link": bool}), or null when the drag has left it.
inline constexpr std::string_view kDragEvent = "korvinta:drag";

struct DraggedItems {
  std::vector<std::string> files;  // local paths
  bool link = false;               // an http or https address
};

// Sorts the addresses of a dragged "text/uri-list": local files by their
// paths, web links by their presence; anything else counts as neither.
DraggedItems classify_dragged_uris(const std::vector<std::string>& uris);

// The payload of kDragEvent for `items`.
std::string drag_event_payload(const DraggedItems& items);

}  // namespace korvinta::platform

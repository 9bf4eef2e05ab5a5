#include "platform/webview/drop.hpp"

#include <nlohmann/json.hpp>

#include "common/page_json.hpp"
#include "platform/desktop_session.hpp"

namespace korvinta::platform {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

DraggedItems classify_dragged_uris(const std::vector<std::string>& uris) {
  DraggedItems items;
  for (const auto& uri : uris) {
    if (starts_with_ignoring_case(uri, "file:")) {
      if (auto path = local_path_of_uri(uri)) items.files.push_back(std::move(*path));
    } else if (starts_with_ignoring_case(uri, "http://") || starts_with_ignoring_case(uri, "https://")) {
      items.link = true;
    }
  }
  return items;
}

std::string drag_event_payload(const DraggedItems& items) {
  nlohmann::json payload = {{"files", items.files}, {"link", items.link}};
  return common::page_json_text(payload);
}

}  // namespace korvinta::platform

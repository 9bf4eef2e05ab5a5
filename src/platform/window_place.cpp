/*
 * Stores the window's rectangle and maximised state as one small JSON object, and works out where
 * the window opens on the screens there are now. parse_window_place reads back what
 * window_place_json writes, as long as the size is positive and every number lies within ±2^20.
 * read_window_place and write_window_place wrap these two with a size-limited read and an atomic
 * write into a private folder. place_window never touches the file: it takes what
 * read_window_place returned (or nothing) and the screens' work areas, and yields the rectangle
 * and state to open with.
 */
#include "platform/window_place.hpp"

#include <algorithm>
#include <cstdint>

#include "common/json.hpp"
#include "common/read_file.hpp"
#include "files/atomic_file.hpp"
#include "platform/folders.hpp"

namespace korvinta::platform {
namespace {

// A coordinate or size worth reading: a whole number well inside int's range.
std::optional<int> whole(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_number_integer()) return std::nullopt;
  const auto value = member->get<std::int64_t>();
  // 1 << 20 is 1048576; a value beyond it is refused, not clamped, so one such field makes the
  // whole stored place unusable, and x + width of a stored rect stays far inside int.
  constexpr std::int64_t kLimit = 1 << 20;
  if (value < -kLimit || value > kLimit) return std::nullopt;
  return static_cast<int>(value);
}

// Computed in long long so the product of two int spans cannot overflow; e.g. a = {0,0,100,100}, b
// = {50,50,100,100}: w = 50, h = 50, giving 2500. Rectangles that only touch or lie apart give 0.
long long overlap(const ScreenRect& a, const ScreenRect& b) {
  const long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// `start` moved so that a span of `length` from it lies inside [lo, lo + room).
int inside(int start, int length, int lo, int room) { return std::clamp(start, lo, lo + std::max(0, room - length)); }

}  // namespace

std::string window_place_json(const WindowPlace& place) {
  // ordered_json keeps the keys in the order they are set, so the text reads x, y, width, height,
  // maximized.
  nlohmann::ordered_json json;
  json["x"] = place.rect.x;
  json["y"] = place.rect.y;
  json["width"] = place.rect.width;
  json["height"] = place.rect.height;
  json["maximized"] = place.maximized;
  return json.dump() + "\n";
}

std::optional<WindowPlace> parse_window_place(std::string_view text) {
  auto json = common::parse_json_strict(text);
  if (!json || !json->is_object()) return std::nullopt;
  const auto x = whole(*json, "x");
  const auto y = whole(*json, "y");
  const auto width = whole(*json, "width");
  const auto height = whole(*json, "height");
  const auto maximized = json->find("maximized");
  // Any missing, mistyped or out-of-range field discards the whole place; no partial place is ever
  // returned.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  if (maximized == json->end() || !maximized->is_boolean()) return std::nullopt;
  return WindowPlace{{*x, *y, *width, *height}, maximized->get<bool>()};
}

std::optional<WindowPlace> read_window_place(const std::filesystem::path& file) {
  constexpr std::size_t kMaxBytes = 4096;
  const auto text = common::read_small_file(file, kMaxBytes);
  if (!text) return std::nullopt;
  return parse_window_place(*text);
}

std::expected<void, std::string> write_window_place(const std::filesystem::path& file, const WindowPlace& place) {
  // The folder's error is passed on unchanged, and the file is written only once the folder
  // exists.
  if (auto folder = ensure_private_folder(file.parent_path()); !folder) return folder;
  return files::write_file_atomic(file, window_place_json(place), {.mode = 0600});
}

WindowPlacement place_window(const std::optional<WindowPlace>& stored, std::span<const ScreenRect> work_areas,
                             std::size_t primary, WindowSize default_size, WindowSize min_size) {
  ScreenRect rect = stored ? stored->rect : ScreenRect{0, 0, default_size.width, default_size.height};
  // The minimum is applied before the screen check, so a minimum larger than the work area also
  // leads to maximising below.
  rect.width = std::max(rect.width, min_size.width);
  rect.height = std::max(rect.height, min_size.height);
  WindowPlacement placement{rect, stored && stored->maximized};
  if (work_areas.empty()) return placement;

  // The screen the window mostly lay on; the primary one when it lay on none.
  std::size_t screen = primary < work_areas.size() ? primary : 0;
  // The screen with the strictly largest overlap wins, and on a tie the earlier index keeps it.
  // Overlap is measured with the rect as stored, before the minimum grew it.
  if (stored) {
    long long most = 0;
    for (std::size_t i = 0; i < work_areas.size(); ++i) {
      if (const long long shared = overlap(stored->rect, work_areas[i]); shared > most) {
        most = shared;
        screen = i;
      }
    }
  }
  const ScreenRect& area = work_areas[screen];
  // E.g. a work area of 1920x1040 and a rect of 2000x900: maximised, with the width cut to 1920
  // and the height left at 900.
  if (rect.width > area.width || rect.height > area.height) {
    // Too large to show whole: maximised, with a size that fits for later.
    placement.maximized = true;
    rect.width = std::min(rect.width, area.width);
    rect.height = std::min(rect.height, area.height);
  }
  if (stored) {
    // E.g. area x 0, width 1920, rect x 1800, width 800: clamp(1800, 0, 1120) gives 1120. A rect
    // as wide as the area or wider lands at the area's left edge.
    rect.x = inside(rect.x, rect.width, area.x, area.width);
    rect.y = inside(rect.y, rect.height, area.y, area.height);
  } else {
    // The rect fits the area by now, so the offsets are never negative; e.g. 1280x800 on
    // {0,0,1920,1040} gives x 320, y 120.
    rect.x = area.x + (area.width - rect.width) / 2;
    rect.y = area.y + (area.height - rect.height) / 2;
  }
  placement.rect = rect;
  return placement;
}

}  // namespace korvinta::platform

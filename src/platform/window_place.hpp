// The window as the user left it: its size, place and maximised state, kept
// in a small file of the application's data between runs, and where it opens
// again on the screens there are now. Engine-independent: the GTK window
// reads and writes it through this.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvinta::platform {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct WindowPlace {
  // The window's place and size when not maximised (so that un-maximising
  // gives back the window the user had), in the desktop's logical pixels.
  ScreenRect rect;
  bool maximized = false;
  bool operator==(const WindowPlace&) const = default;
};

// The stored text: one JSON object {"x","y","width","height","maximized"}.
std::string window_place_json(const WindowPlace& place);
// None for a text that is no such object, or whose size is not positive.
std::optional<WindowPlace> parse_window_place(std::string_view text);

// None when the file is missing or unusable (the window then opens as on a
// first start).
std::optional<WindowPlace> read_window_place(const std::filesystem::path& file);
// Written whole or not at all; the folder is made (private) when missing.
std::expected<void, std::string> write_window_place(const std::filesystem::path& file, const WindowPlace& place);

struct WindowSize {
  int width = 0;
  int height = 0;
};

// Where and how the window opens.
struct WindowPlacement {
  // The place and size of the window when not maximised.
  ScreenRect rect;
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// Where the window opens, given the work areas of the screens (the screen
// less its panels and docks) with the primary one's index: the stored window
// on the screen it mostly lay on (else the primary), moved inside that
// screen's work area; without a stored one, the default size centred on the
// primary screen. Its size is at least the minimum. A window larger than the
// work area (or one whose minimum is) opens maximised, with a size that fits
// for when it is restored, rather than partly under a panel. No screens:
// the stored or default window as it is.
WindowPlacement place_window(const std::optional<WindowPlace>& stored, std::span<const ScreenRect> work_areas,
                             std::size_t primary, WindowSize default_size, WindowSize min_size);

}  // namespace korvinta::platform

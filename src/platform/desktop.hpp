// Handing a file, folder or address to the desktop: the file manager and the
// default application (xdg-open). Programs are started with argument lists,
// never through a shell, and are not waited for.
//
// In a test build, KORVINTA_TEST_OPENER names a program that is run with the
// path or address as its one argument instead.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvinta::platform {

// Shows `item` (an absolute path) in the file manager: a file selected in its
// folder, a folder opened (org.freedesktop.FileManager1 over D-Bus). When no
// file manager answers, opens the folder that holds the file (or the folder
// itself) with xdg-open. Never opens a file itself. The error is the
// system's description.
std::expected<void, std::string> reveal_path(const std::filesystem::path& item, bool is_file);

// Opens an address or a folder with the desktop's default application.
std::expected<void, std::string> open_with_desktop(std::string_view target);

}  // namespace korvinta::platform

// Handing a file, folder or address to the desktop: the file manager and the
// default application (xdg-open). Programs are started with argument lists,
// never through a shell.
//
// The opener (xdg-open) tells with its exit status whether it could hand the
// target over, and does so within moments; a generic desktop's xdg-open runs
// the browser itself, though, and ends only with it. So an opener is given a
// short time to fail: one that ends unsuccessfully within it is a failure,
// one still running then has started the application and is reaped by a
// thread of its own when it ends. These calls therefore block for up to that
// time and are made on a worker thread, never on the window's.
//
// In a test build, KORVINTA_TEST_OPENER names a program that is run with the
// path or address as its one argument instead.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvinta::platform {

// How long an opener is given to report a failure.
inline constexpr std::chrono::milliseconds kOpenerVerdictTime{3'000};

// Shows `item` (an absolute path) in the file manager: a file selected in its
// folder, a folder opened (org.freedesktop.FileManager1 over D-Bus). When no
// file manager answers, opens the folder that holds the file (or the folder
// itself) with xdg-open. Never opens a file itself. The error is the
// system's description, or the opener's name and its exit status.
std::expected<void, std::string> reveal_path(const std::filesystem::path& item, bool is_file,
                                             std::chrono::milliseconds verdict_time = kOpenerVerdictTime);

// Opens an address or a folder with the desktop's default application. The
// error is the opener's exit status as a decimal number (where the Windows
// shell gives its error number), or the system's description when the opener
// could not be started.
std::expected<void, std::string> open_with_desktop(std::string_view target,
                                                   std::chrono::milliseconds verdict_time = kOpenerVerdictTime);

}  // namespace korvinta::platform

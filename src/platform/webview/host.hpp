// The window that hosts the page: one GTK window with one WebKit web view.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "platform/desktop_session.hpp"
#include "platform/webview/asset_scope.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/invoke.hpp"

namespace korvinta::platform {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorations = false;
  bool centered = true;
  bool resizable = true;
  std::string start_path = "index.html";
};

enum class PermissionKind { kMicrophone, kCamera, kGeolocation, kNotifications, kClipboard, kOther };
enum class PermissionAnswer { kAllow, kDeny, kNoDecision };
using PermissionHook = std::function<PermissionAnswer(PermissionKind)>;

struct HostConfig {
  // The reverse-DNS application id: the GTK application's id and the window's
  // WM class, so the desktop matches the running window with the installed
  // desktop entry of the same name.
  std::string application_id;
  WindowConfig window;
  AssetTable assets{{}};
  std::shared_ptr<AssetScope> scope;
  // Where the window's size, place and maximised state are kept between
  // runs; empty: the window opens centred at its default size every time.
  std::filesystem::path window_place_file;
  // The web view's persistent website data (local storage) and its cache.
  std::filesystem::path website_data_dir;
  std::filesystem::path website_cache_dir;
  bool automation = false;  // let WebKitWebDriver drive the window
  bool dialogs = true;      // the page's open dialog
  PermissionHook permission_hook;
  InvokeHandler invoke_handler;
  // Called once when the window exists, before the event loop runs.
  std::function<void(const AppHandle&)> setup_hook;
  // The application's part in the desktop session (start_desktop_session):
  // the window joins it, and files dropped on the window are handed to it.
  std::shared_ptr<DesktopSession> session;
};

class Host {
 public:
  virtual ~Host() = default;
  // Opens the window and runs the event loop until the window closes.
  virtual void run() = 0;
  // The handle through which command bodies send events.
  virtual AppHandle handle() = 0;
  // Closes the window as the user's close does (the page first writes what
  // it has not saved); on the main loop only.
  virtual void close() = 0;
};

// Initialises GTK and builds the window; the error text says why it could not.
std::unique_ptr<Host> create_gtk_host(HostConfig config, std::string& error);

}  // namespace korvinta::platform

// The GTK/WebKitGTK back end of the window that hosts the page.
#pragma once

#include <memory>
#include <string>

#include "platform/webview/host.hpp"

namespace korvinta::platform {

class GtkDesktopSession;

// Builds the window in `session`, whose start set GTK up: the window joins
// the application, files dropped on it are handed to the session, and the
// session's requests to show it reach it. The error says why it could not.
std::unique_ptr<Host> create_gtk_host(HostConfig config, std::shared_ptr<GtkDesktopSession> session,
                                      std::string& error);

}  // namespace korvinta::platform

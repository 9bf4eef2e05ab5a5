#include "platform/termination.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <memory>

namespace korvinta::platform {
namespace {

using SharedHandler = std::shared_ptr<std::function<void()>>;

gboolean on_signal(gpointer data) {
  (**static_cast<SharedHandler*>(data))();
  return G_SOURCE_CONTINUE;
}

void forget(gpointer data) { delete static_cast<SharedHandler*>(data); }

}  // namespace

void handle_termination_signals(std::function<void()> handler) {
  // GLib catches the signal and hands it to the main loop, where anything
  // may be done; one handler for the three, kept by their sources.
  const auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add_full(G_PRIORITY_HIGH, sig, &on_signal, new SharedHandler(shared), &forget);
  }
}

}  // namespace korvinta::platform

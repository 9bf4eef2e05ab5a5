// How the process is asked to end from outside: SIGTERM (a logout, a service
// manager, kill), SIGHUP (the terminal it was started from went away) and
// SIGINT (Ctrl+C there). Left to their defaults they would end the process
// at once, with a job half done: its child would be killed with us, but its
// temporary output and an unsaved edit would not be seen to.
#pragma once

#include <functional>

namespace korvinta::platform {

// From now on the three signals no longer end the process by themselves:
// each calls `handler` on the main loop (the GTK main thread), which decides
// how the process ends.
void handle_termination_signals(std::function<void()> handler);

}  // namespace korvinta::platform

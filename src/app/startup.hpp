// The process start-up: the shared state, the window and its page, the
// command dispatcher, and the event loop.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/generated_context.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/host.hpp"
#include "process/job_slot.hpp"

namespace korvinta::app {

struct RunOptions {
  bool automation = false;  // let WebKitWebDriver drive the window
  // The files to open, as given: paths (relative to the working folder) or
  // addresses.
  std::vector<std::string> files;
  // What the command line asks for instead of the window, as a desktop
  // program answers on the terminal: the usage (--help, -h), the version
  // (--version), or, for an option the program has not, that option named.
  enum class Answer { kWindow, kHelp, kVersion, kUnknownOption };
  Answer answer = Answer::kWindow;
  std::string unknown_option;
};

// Reads the command line: the options, then the files to open (every
// argument that is no option, and everything after "--"). The first
// argument that asks for an answer on the terminal (or is an unknown
// option) decides it.
RunOptions parse_run_options(int argc, char** argv);

// What a command line that asks for no window is answered on the terminal:
// the text for standard output or standard error, and the exit code.
struct TerminalAnswer {
  std::string out;
  std::string err;
  int exit_code = 0;
};
std::optional<TerminalAnswer> terminal_answer(const RunOptions& options);

// The application-wide permission hook: the page's microphone is allowed (it
// records voice samples); every other kind is left to the web view.
platform::PermissionAnswer global_webview_hook(platform::PermissionKind kind);

// Runs `build` on its own thread with an 8 MiB stack and returns its context.
// When the thread cannot be started the process stops with a fatal error;
// when `build` fails one line goes to standard error and the process ends
// with exit code 101.
AppContext build_context_on_thread(const std::function<AppContext()>& build);

// What a termination signal (SIGTERM, SIGHUP, SIGINT) does: the running job
// is cancelled as the page's cancel does, so its child and its temporary
// output go and an earlier output stays as it was, and the window closes as
// a close does, so the page writes an edit it has not saved. The process
// then ends once the job has.
void end_for_termination(JobState& state, platform::Host& host);

// Starts the application and runs it until the window closes.
void run(std::span<const platform::EmbeddedAsset> assets, const RunOptions& options);

}  // namespace korvinta::app

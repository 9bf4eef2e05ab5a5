// The application's part in the desktop session: one instance on the session
// bus, the files the desktop hands over (the command line, "Open With", a
// second start, a drop on the window), notifications, and keeping the machine
// awake while a job runs. The GTK back end lives in gtk/gtk_session.cpp; the
// app layer sees this interface only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::platform {

class Host;
struct HostConfig;

// The event that tells the page that files were handed over; it takes them
// with the command "take_opened_files".
inline constexpr std::string_view kFilesOpenedEvent = "files-opened";

// What the page needs to know of a handed-over file before it opens it, and
// cannot find out itself.
enum class OpenedFileStatus { kOk, kMissing, kUnreadable, kNotAFile };

struct OpenedFile {
  std::string path;
  OpenedFileStatus status = OpenedFileStatus::kOk;
};

// "ok", "missing", "unreadable", "not-a-file": the page's names.
std::string_view opened_file_status_name(OpenedFileStatus status);

// Looks at `path` now: a regular file that can be opened for reading is ok; a
// folder, device or anything else that is no regular file (and an address
// that names no local file) is not a file.
OpenedFile describe_opened_file(std::string path);

// The local path of a "file://" URI, or nothing for any other address (a
// host other than this machine, another scheme, an encoded NUL).
std::optional<std::string> local_path_of_uri(std::string_view uri);

struct Notification {
  std::string title;
  std::string body;
  // Clicking the notification shows this file in the file manager (besides
  // showing the window).
  std::optional<std::string> reveal_path;
};

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;

  // The files handed over since the last call, oldest first.
  virtual std::vector<std::string> take_opened_files() = 0;

  // A flow of the page ended. Its notification (none for a cancelled flow)
  // is shown when the user does not see the window: it is hidden, minimised
  // or not the active window. When the window was hidden because the user
  // closed it while the flow ran, the application ends now. Answers whether
  // a notification went out.
  virtual bool flow_ended(const std::optional<Notification>& notification) = 0;

  // Keeps the machine from suspending and the session from going idle, with
  // `reason` shown where the desktop lists what holds it, until the answer
  // is dropped. Callable from any thread.
  virtual std::shared_ptr<void> keep_awake(std::string reason) = 0;
};

struct SessionStart {
  // Null when another instance took the start over, or when the desktop
  // could not be reached at all (`error` says why).
  std::shared_ptr<DesktopSession> session;
  // Set with `session`: builds the application's window in it. The window
  // joins the application, files dropped on it are handed over like the
  // desktop's, and a second start shows it. The error says why it could not
  // be built.
  std::function<std::unique_ptr<Host>(HostConfig config, std::string& error)> open_window;
  // Another instance runs on this session bus: it has been given `files`
  // (or asked to show its window) and this process has nothing more to do.
  bool handed_over = false;
  std::string error;
};

// Starts the desktop side of the application `application_id`, unique on
// the session bus: the first instance keeps `files` (as given on the command
// line: paths, relative to the working folder, or addresses) for the page;
// a later one hands them to it. Without a session bus the application runs
// on its own.
SessionStart start_desktop_session(const std::string& application_id, const std::vector<std::string>& files);

}  // namespace korvinta::platform

#include "platform/desktop.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/build_settings.hpp"

namespace korvinta::platform {

namespace {

constexpr int kDbusTimeoutMs = 3'000;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string test_opener() { return common::build_setting("", "KORVINTA_TEST_OPENER"); }

// Why an opener failed: the status it ended with (128 + the signal for one
// that was killed), or the system's description when it could not start.
struct OpenerFailure {
  std::optional<int> status;
  std::string description;
};

// Starts the program with stdin from /dev/null (GLib closes every other
// descriptor in the child) and waits up to `verdict_time` for it to end.
std::expected<void, OpenerFailure> run_opener(const std::string& program, const std::string& argument,
                                              std::chrono::milliseconds verdict_time) {
  std::vector<gchar*> argv{const_cast<gchar*>(program.c_str()), const_cast<gchar*>(argument.c_str()), nullptr};
  GError* raw = nullptr;
  GPid pid = 0;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &raw)) {
    ErrorPtr error(raw);
    return std::unexpected(OpenerFailure{std::nullopt, error ? error->message : "spawn failed"});
  }
  // The child is reaped by a thread of its own, which outlives this call
  // when the opener is still running at the verdict (it then holds the
  // browser, and ends with it).
  auto ended = std::make_shared<std::promise<int>>();
  std::future<int> status = ended->get_future();
  try {
    std::thread([pid, ended] {
      int wait_status = 0;
      pid_t reaped = -1;
      do {
        reaped = ::waitpid(pid, &wait_status, 0);
      } while (reaped < 0 && errno == EINTR);
      // Reaped elsewhere: nothing is known, so nothing is reported.
      ended->set_value(reaped == pid ? wait_status : 0);
    }).detach();
  } catch (const std::system_error&) {
    return {};  // no thread to wait with: the opener has started, which is all that is known
  }
  if (status.wait_for(verdict_time) != std::future_status::ready) return {};
  const int wait_status = status.get();
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {};
  const int code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return std::unexpected(OpenerFailure{code, {}});
}

// Asks the session's file manager to show the item; false when none answered.
bool show_over_dbus(const std::filesystem::path& item, bool is_file) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (bus == nullptr) return false;
  std::unique_ptr<GDBusConnection, void (*)(gpointer)> owned(bus, g_object_unref);
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  if (uri == nullptr) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", is_file ? "ShowItems" : "ShowFolders",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kDbusTimeoutMs, nullptr, &raw);
  error.reset(raw);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::expected<void, std::string> reveal_path(const std::filesystem::path& item, bool is_file,
                                             std::chrono::milliseconds verdict_time) {
  std::string program = test_opener();
  std::string argument = item.string();
  if (program.empty()) {
    if (show_over_dbus(item, is_file)) return {};
    program = "xdg-open";
    argument = (is_file ? item.parent_path() : item).string();
  }
  auto opened = run_opener(program, argument, verdict_time);
  if (opened) return {};
  if (!opened.error().status) return std::unexpected(std::move(opened.error().description));
  return std::unexpected(fmt::format("{} 以退出码 {} 结束", program, *opened.error().status));
}

std::expected<void, std::string> open_with_desktop(std::string_view target, std::chrono::milliseconds verdict_time) {
  const std::string text(target);
  // A leading "-" would read as an option of the opener.
  if (text.empty() || text[0] == '-') return std::unexpected(std::string("invalid target"));
  std::string program = test_opener();
  if (program.empty()) program = "xdg-open";
  auto opened = run_opener(program, text, verdict_time);
  if (opened) return {};
  if (!opened.error().status) return std::unexpected(std::move(opened.error().description));
  return std::unexpected(std::to_string(*opened.error().status));
}

}  // namespace korvinta::platform

// The round-trip benchmark's baseline: one GTK window with one WebKit web
// view, the application's web-view settings, its built page and the script
// that gives the page window.__KORVINTA__, and a message handler that answers
// every call at once, inside the handler, and does nothing else (no command
// table, no pools, no asset server). A call is answered with the answers its
// command has in the file KORVINTA_ROUND_TRIP_ANSWERS names (a JSON object of
// command name to a list of answers, given in turn, recorded from the
// application by bench/round_trip.mjs), so that the page shows what it shows
// in the application; any other call answers null.
//
//   round_trip_window [--automation]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/asset_table.hpp"
#include "platform/webview/bridge.hpp"

namespace {

using korvinta::platform::AssetTable;

// The reply envelopes of one command, given in turn.
struct Replies {
  std::vector<std::string> envelopes;
  std::size_t next = 0;
  // Returns the envelope at `next` and moves `next` on modulo the count, so a command's answers
  // repeat in turn once used up: with three envelopes, five calls give 0, 1, 2, 0, 1. It needs at
  // least one envelope, which read_answers keeps by refusing empty lists, and the returned
  // reference stays good because nothing adds to `envelopes` after reading.
  const std::string& take() {
    const std::string& envelope = envelopes[next];
    next = (next + 1) % envelopes.size();
    return envelope;
  }
};

// The state every callback reaches through its user-data pointer; it lives on main's stack until
// gtk_main returns, and each callback is handed its address.
struct Window {
  AssetTable assets{korvinta::platform::embedded_assets()};
  // Filled only by read_answers, before GTK starts; a command missing here is answered with the
  // null envelope.
  std::map<std::string, Replies, std::less<>> answers;  // by command name
  // Set in main once the context exists; on_create_web_view hands this same view to an automation
  // session.
  WebKitWebView* view = nullptr;
};

// Serves korvinta: URIs from the embedded asset table; an empty path or "/" becomes /index.html,
// and a path the table lacks finishes with a not-found error.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = self->assets.get(path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap so the GBytes can own it: its free function deletes the string when
  // the last reference goes. The stream holds its own reference to the bytes, so dropping ours at
  // the end leaves the body alive while the stream is read.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  const std::string type(asset->content_type);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type.c_str());
  g_bytes_unref(bytes);
  g_object_unref(stream);
}

// Answers the call now, before the handler returns.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer self_ptr) {
  auto* self = static_cast<Window*>(self_ptr);
  // Stays the answer for a non-string message, text that is not JSON, a kind other than "invoke",
  // or a command with no recorded answers.
  std::string envelope = "{\"ok\":true,\"value\":null}";
  if (jsc_value_is_string(value)) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    // Parsing without exceptions turns bad JSON into a discarded value, which is_object then
    // refuses.
    const auto message = nlohmann::json::parse(text.get(), nullptr, false);
    if (message.is_object() && message.value("kind", "") == "invoke") {
      if (auto found = self->answers.find(message.value("cmd", "")); found != self->answers.end()) {
        envelope = found->second.take();
      }
    }
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  // TRUE marks the message handled, with the reply already given inside the handler.
  return TRUE;
}

// A driver's request for a new view gets the one existing view, so every session drives that
// window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
  return static_cast<Window*>(self_ptr)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "round_trip_window");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), self_ptr);
}

// Each recorded answer is put through resolve_envelope and kept in order. False when the file
// cannot be read, is not a JSON object, or holds any value that is not a non-empty array; answers
// kept before a failure stay, but main then exits with 2.
bool read_answers(const char* file, Window& window) {
  std::ifstream in(file);
  const auto answers = nlohmann::json::parse(std::istreambuf_iterator<char>(in), {}, nullptr, false);
  if (!answers.is_object()) return false;
  for (const auto& [name, list] : answers.items()) {
    if (!list.is_array() || list.empty()) return false;
    Replies& replies = window.answers[name];
    for (const auto& answer : list) replies.envelopes.push_back(korvinta::platform::resolve_envelope(answer.dump()));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Window window;
  bool automation = false;
  // Any argument equal to --automation turns automation on; other arguments are ignored.
  for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
  // Without the variable the table stays empty and every call answers null.
  if (const char* answers = g_getenv("KORVINTA_ROUND_TRIP_ANSWERS");
      answers != nullptr && !read_answers(answers, window)) {
    g_printerr("round_trip_window: %s is no JSON object of lists of answers\n", answers);
    return 2;
  }
  // Null arguments, so GTK takes no options from the command line.
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  const std::string base = std::string(g_get_user_data_dir()) + "/round_trip_window";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/round_trip_window";
  // Data and cache go under round_trip_window in the user's data and cache directories, so runs
  // share them.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before the view loads the start URL, and marked secure and CORS-enabled so the
  // page's own requests to the scheme are allowed.
  webkit_web_context_register_uri_scheme(ctx, "korvinta", &on_scheme_request, &window, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, "korvinta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "korvinta");
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(&on_automation_started), &window);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // No asset server: the page's asset URLs lead nowhere, which the start page never needs.
  const std::string bridge = korvinta::platform::bridge_script("http://127.0.0.1:9/none/");
  // Injected into the top frame at document start, so window.__KORVINTA__ exists before the page's
  // scripts run.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(korvinta::platform::kMessageHandlerName);
  // The signal is detailed with the handler's name, so only messages to that handler reach
  // on_script_message.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(&on_script_message),
                   &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-media-stream", TRUE, "enable-webaudio", TRUE, "enable-mediasource", TRUE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "enable-developer-extras", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "media-playback-requires-user-gesture", FALSE, nullptr);
  // The view takes its own references to the context, content manager and settings, which is why
  // the local references are dropped just after.
  window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content,
                                             "settings", settings, "is-controlled-by-automation",
                                             automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(gtk_window, "视频字幕");
  gtk_window_set_default_size(gtk_window, 1200, 840);
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window.view));
  // Closing the window ends gtk_main, after which the context is released.
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_show_all(GTK_WIDGET(gtk_window));
  gtk_window_present(gtk_window);
  webkit_web_view_load_uri(window.view, std::string(korvinta::platform::kStartUrl).c_str());
  gtk_main();
  g_object_unref(ctx);
  return 0;
}

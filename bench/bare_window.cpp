// The start-up benchmark's baseline: one GTK window with one WebKit web view,
// built with the application's web-view settings and paint mode, showing a minimal page from
// a custom scheme, and nothing else (no command table, no pools, no asset
// server, no icon). With --page it shows the application's built page instead,
// read from that folder: the same page without the application around it (no
// host bridge, so the page runs as in a plain browser), which sends the window
// one message when it has loaded. bench/startup.mjs
// starts it through WebKitWebDriver beside the application.
//
//   bare_window [--automation] [--page <built page folder>]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/webview/paint_mode.hpp"

namespace {

constexpr std::string_view kPage =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>视频字幕</title></head>"
    "<body><div id=\"root\"><p>视频字幕</p></div></body></html>";

std::string g_page_folder;

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

// A file of the built page, or nothing for a path outside it.
GBytes* page_file(const std::string& path) {
  if (path.find("..") != std::string::npos) return nullptr;
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((g_page_folder + path).c_str(), &contents, &size, nullptr)) return nullptr;
  return g_bytes_new_take(contents, size);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  if (g_page_folder.empty()) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kPage.size()), "text/html");
    g_object_unref(stream);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "";
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* bytes = page_file(path);
  if (bytes == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, size, std::string(content_type(path)).c_str());
  g_object_unref(stream);
}

// The page says once that it has loaded, and is answered at once: a window
// that talks with its page keeps a JavaScript context on this side for the
// messages, which the application pays as well.
constexpr const char* kLoadedMessage =
    "addEventListener('load', () => window.webkit.messageHandlers.bare.postMessage('loaded'));";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

WebKitWebView* g_view = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      g_page_folder = argv[++i];
    }
  }
  korvinta::platform::choose_paint_mode();
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  const std::string base = std::string(g_get_user_data_dir()) + "/bare_window";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/bare_window";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(ctx, "bare", &on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(&on_automation_started), nullptr);
  }

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-media-stream", TRUE, "enable-webaudio", TRUE, "enable-mediasource", TRUE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "enable-developer-extras", FALSE, "allow-file-access-from-file-urls", FALSE,
      "allow-universal-access-from-file-urls", FALSE, "media-playback-requires-user-gesture", FALSE, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!g_page_folder.empty()) {
    WebKitUserScript* script = webkit_user_script_new(kLoadedMessage, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(&on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  }
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "视频字幕");
  gtk_window_set_default_size(window, 1200, 840);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  webkit_web_view_load_uri(g_view, "bare://localhost/index.html");
  gtk_main();
  g_object_unref(ctx);
  return 0;
}

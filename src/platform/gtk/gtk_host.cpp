// The GTK/WebKitGTK back end of the host.
#include "platform/gtk/gtk_host.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/lines.hpp"
#include "common/page_json.hpp"
#include "common/read_file.hpp"
#include "platform/folders.hpp"
#include "platform/gtk/gtk_desktop_style.hpp"
#include "platform/gtk/gtk_drop.hpp"
#include "platform/gtk/gtk_main_queue.hpp"
#include "platform/gtk/gtk_session.hpp"
#include "platform/gtk/gtk_window_keeper.hpp"
#include "platform/webview/asset_server.hpp"
#include "platform/webview/bridge.hpp"

namespace korvinta::platform {
namespace {

namespace fs = std::filesystem;

// Bytes that read `text`'s own block, whole and without a copy: freed with
// the last reference. (A copy made as a C string would end at the first zero
// byte.)
GBytes* bytes_taking(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer block) { delete static_cast<std::string*>(block); }, owned);
}

// Owns a GObject reference.
template <typename T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* p) : ptr(p) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& o) noexcept {
    std::swap(ptr, o.ptr);
    return *this;
  }
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
};

class GtkHost;

// Answers one call of the page through WebKit's script-message reply.
class ReplyResolver final : public Resolver {
 public:
  ReplyResolver(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply, JSCContext* context)
      : queue_(std::move(queue)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplyResolver() override {
    // A call that nobody answered must not leave the page's promise pending.
    if (!answered_.load()) answer(reject_text_envelope("命令没有返回结果"));
  }

  void resolve(std::string json_value) override {
    answer(json_value.size() >= kAsciiAnswerBytes ? resolve_envelope_ascii(json_value)
                                                  : resolve_envelope(std::move(json_value)));
  }
  void reject(std::string json_value) override { answer(reject_envelope(json_value)); }
  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    queue_->run_or_post([reply = reply_, context = context_, envelope = std::move(envelope)]() mutable {
      // The engine reads the text from the answer's own block, without a
      // copy of it first.
      GBytes* bytes = bytes_taking(std::move(envelope));
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  std::shared_ptr<MainQueue> queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

class HostEvents final : public EventSink {
 public:
  explicit HostEvents(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  void attach(WebKitWebView* view) { view_.store(view); }
  void detach() { view_.store(nullptr); }

  void emit(std::string_view event, std::string payload_json) override {
    queue_->post([this, script = event_script(event, payload_json)] {
      if (WebKitWebView* view = view_.load()) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::atomic<WebKitWebView*> view_{nullptr};
};

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_app_url(const char* uri) { return uri != nullptr && platform::is_app_url(std::string_view(uri)); }

// Test builds only: the web view's microphone is WebKit's mock capture device,
// which plays a tone, so a recording can be made on a machine without sound.
bool fake_microphone() {
#ifdef KORVINTA_TEST_HOOKS
  const char* value = std::getenv("KORVINTA_TEST_FAKE_MICROPHONE");
  return value != nullptr && std::string_view(value) == "1";
#else
  return false;
#endif
}

// The window, and all that shows, hides or closes it: a close first lets the
// page write what it has not saved, and a close while a flow runs hides the
// window until the flow ends (the session asks it to show itself again, and
// says when a flow ends).
class GtkHost final : public Host, public SessionWindow {
 public:
  GtkHost(HostConfig config, std::shared_ptr<GtkDesktopSession> session)
      : config_(std::move(config)),
        session_(std::move(session)),
        queue_(session_->main_queue()),
        events_(std::make_shared<HostEvents>(queue_)) {}

  ~GtkHost() override {
    if (close_timer_ != 0) g_source_remove(close_timer_);
    events_->detach();
  }

  bool build(std::string& error) {
    asset_server_ = std::make_unique<AssetServer>(config_.scope, new_asset_token());
    if (!asset_server_->start()) {
      error = "无法启动本地文件服务";
      return false;
    }
    load_dialog_answers();

    // The web view's data holds the page's local storage (the proxy text,
    // which may carry a password) and its cache. WebKit makes its folders
    // and files with the umask's modes (0755, 0644): made private before it
    // starts, they keep everything WebKit writes in them from other users.
    for (const auto* folder : {&config_.website_data_dir, &config_.website_cache_dir}) {
      if (folder->empty()) continue;
      if (auto made = ensure_private_folder(*folder); !made) {
        std::fprintf(stderr, "cannot make %s private: %s\n", folder->c_str(), made.error().c_str());
      }
    }

    GObjectRef<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", config_.website_data_dir.c_str(), "base-cache-directory",
                                        config_.website_cache_dir.c_str(), nullptr));
    context_ = GObjectRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    WebKitWebContext* ctx = context_.get();
    // WebKit keeps the page's own files in memory only with a cache model
    // that has a memory cache. Without one, each file that the HTML parser's
    // look-ahead fetched early (the entry script, the style sheet, the marks)
    // is fetched again when the parser reaches it, and a preloaded script is
    // fetched again when it is imported. The page never navigates, so the
    // document caches hold little more; the asset server's answers are never
    // stored (no-store).
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(ctx, "korvinta", &GtkHost::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, "korvinta");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "korvinta");
    if (config_.automation) {
      webkit_web_context_set_automation_allowed(ctx, TRUE);
      g_signal_connect(ctx, "automation-started", G_CALLBACK(&GtkHost::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(bridge_script(asset_server_->origin_and_token()).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = fmt::format("script-message-with-reply-received::{}", kMessageHandlerName);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkHost::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName.data(),
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-media-stream", TRUE, "enable-webaudio", TRUE, "enable-mediasource", TRUE,
        "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-developer-extras", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "media-playback-requires-user-gesture", FALSE, nullptr);
    if (fake_microphone()) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content,
                                         "settings", settings, "is-controlled-by-automation",
                                         config_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkHost::on_permission_request), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkHost::on_create), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkHost::on_button_press), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(&GtkHost::on_scroll), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(&GtkHost::on_key_press), this);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&GtkHost::on_zoom_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkHost::on_web_process_terminated), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config_.window.title.c_str());
    gtk_window_set_default_size(window_, config_.window.width, config_.window.height);
    GdkGeometry hints{};
    hints.min_width = config_.window.min_width;
    hints.min_height = config_.window.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window_, config_.window.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(window_, config_.window.resizable ? TRUE : FALSE);
    if (!config_.window_place_file.empty()) {
      place_keeper_ = std::make_unique<WindowPlaceKeeper>(
          window_, config_.window_place_file, WindowSize{config_.window.width, config_.window.height},
          WindowSize{config_.window.min_width, config_.window.min_height});
      place_keeper_->restore();
    } else if (config_.window.centered) {
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }
    desktop_style_ = std::make_unique<DesktopStyle>();
    gtk_window_set_role(window_, config_.window.label.c_str());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHost::on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkHost::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkHost::on_window_state), this);
    g_signal_connect(window_, "realize", G_CALLBACK(&GtkHost::on_realize), nullptr);
    events_->attach(view_);
    drops_ = std::make_unique<FileDrops>(
        view_,
        FileDrops::Handlers{
            .changed =
                [events = events_](const DraggedItems* items) {
                  events->emit(kDragEvent, items != nullptr ? drag_event_payload(*items) : "null");
                },
            .dropped = [session = session_](std::vector<std::string> files) { session->hand_over(std::move(files)); },
        });
    return true;
  }

  // The application mark of the page is the window's icon too, drawn from its
  // SVG when the program was built.
  void set_window_icon() {
    const auto icon = config_.assets.get("/window-icon.png");
    if (!icon) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()),
                                            icon->body.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    if (ok) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window_, pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  void run() override {
    // The page's load starts first; what the page does not need for its first
    // frame (the window's place in the application, the icon, the account
    // refresh) is set up while it loads.
    const std::string url = fmt::format("{}/{}", kAppOrigin, config_.window.start_path);
    webkit_web_view_load_uri(view_, url.c_str());
    session_->attach(*this, window_, events_);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    set_window_icon();
    if (config_.setup_hook) config_.setup_hook(events_);
    gtk_main();
  }

  AppHandle handle() override { return events_; }

  // The program is asked to end: the window closes, never hides.
  void close() override {
    ending_ = true;
    gtk_window_close(window_);
  }

  void present() override {
    if (window_ == nullptr) return;
    if (hidden_for_job_) {
      hidden_for_job_ = false;
      // Its word that the job goes on behind the window is over.
      session_->withdraw_notification();
    }
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    // Without an event's time, GTK asks the display server for the current
    // time, so the window manager takes this as a fresh request and raises it.
    gtk_window_present(window_);
  }

  bool seen() const override {
    if (window_ == nullptr || hidden_for_job_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0) return false;
    return gtk_window_is_active(window_) != FALSE;
  }

  void flow_ended() override {
    ++flows_ended_;
    if (hidden_for_job_) end_after_flow();
  }

 private:
  // ---- the custom scheme: the page's own files ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    std::optional<ServedAsset> asset;
    if (is_app_url(uri)) {
      if (path.empty() || path == "/") path = "/index.html";
      asset = self->config_.assets.get(path);
    }
    int status = 200;
    std::string body;
    std::string content_type;
    if (asset) {
      body = std::move(asset->body);
      content_type = std::string(asset->content_type);
    } else {
      status = 404;
      body = "Not Found";
      content_type = "text/plain; charset=utf-8";
    }
    const auto size = static_cast<gint64>(body.size());
    // The stream reads the body's own block, whole: the fonts and images hold
    // zero bytes, so a copy made as text (which ends at the first one) would
    // hand WebKit a damaged file.
    GBytes* bytes = bytes_taking(std::move(body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (starts_with(content_type, "text/html")) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  content_security_policy(self->asset_server_->origin()).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    // Set after the headers, which would otherwise replace it.
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // ---- calls of the page ----
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    std::shared_ptr<ReplyResolver> resolver;
    // An exception must never reach the GTK main loop, whatever the page sent:
    // it would end the application.
    try {
      resolver = std::make_shared<ReplyResolver>(self->queue_, reply, jsc_value_get_context(value));
      self->handle_message(value, resolver);
    } catch (const std::exception& e) {
      if (resolver) resolver->answer(reject_text_envelope(fmt::format("无法处理调用：{}", e.what())));
    } catch (...) {
      if (resolver) resolver->answer(reject_text_envelope("无法处理调用"));
    }
    return TRUE;
  }

  void handle_message(JSCValue* value, const std::shared_ptr<ReplyResolver>& resolver) {
    // Only the application's own page may call: never a page of another origin.
    if (!is_app_url(webkit_web_view_get_uri(view_))) {
      resolver->answer(reject_text_envelope("调用被拒绝：页面不属于本应用"));
      return;
    }
    if (!jsc_value_is_string(value)) {
      resolver->answer(reject_text_envelope("无法读取调用：不是有效的 JSON"));
      return;
    }
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    if (!text) {
      resolver->answer(reject_text_envelope("无法读取调用：不是有效的 JSON"));
      return;
    }
    auto message = parse_bridge_message(text.get());
    text.reset();
    if (!message) {
      resolver->answer(reject_text_envelope(message.error()));
      return;
    }
    if (auto* invoke = std::get_if<InvokeMessage>(&*message)) {
      handle_invoke(std::move(*invoke), resolver);
    } else if (auto* dialog = std::get_if<DialogMessage>(&*message)) {
      handle_dialog(std::move(*dialog), resolver);
    } else {
      handle_window(std::get<WindowMessage>(*message), *resolver);
    }
  }

  void handle_invoke(InvokeMessage message, const std::shared_ptr<ReplyResolver>& resolver) {
    InvokeCall call{message.cmd, std::move(message.args), resolver, events_};
    const bool taken = config_.invoke_handler && config_.invoke_handler(call);
    if (!taken) resolver->answer(reject_text_envelope(fmt::format("Command {} not found", message.cmd)));
  }

  void handle_window(const WindowMessage& message, ReplyResolver& resolver) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    switch (message.op) {
      case WindowOp::kMinimize: gtk_window_iconify(window_); break;
      case WindowOp::kToggleMaximize:
        if (gtk_window_is_maximized(window_)) {
          gtk_window_unmaximize(window_);
        } else {
          gtk_window_maximize(window_);
        }
        break;
      case WindowOp::kClose: gtk_window_close(window_); break;
      case WindowOp::kConfirmClose:
        if (close_timer_ == 0) break;
        // A flow still runs: the window hides until it ends or the user
        // shows it again, and the close is over. Not when the flow has ended
        // since the page was asked (its end came before this answer, and
        // nothing would end the hidden application), nor when the program
        // is to end.
        if ((message.stay_open || question_in_close_) && !ending_) {
          // The page asks the user first (or a question it asked meanwhile
          // waits): it closes the window again after the answer.
          g_source_remove(close_timer_);
          close_timer_ = 0;
        } else if (message.keep_running && !ending_ && flows_ended_ == flows_at_close_) {
          g_source_remove(close_timer_);
          close_timer_ = 0;
          hide_for_job({message.keep_running->title, message.keep_running->body, std::nullopt});
        } else {
          finish_close();
        }
        break;
      case WindowOp::kStartDragging:
        if (press_still_held(gdk_window)) {
          gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.x_root,
                                     last_press_.y_root, last_press_.time);
        }
        break;
      case WindowOp::kStartResizeDragging:
        if (press_still_held(gdk_window)) {
          gtk_window_begin_resize_drag(window_, gdk_edge(message.edge), static_cast<gint>(last_press_.button),
                                       last_press_.x_root, last_press_.y_root, last_press_.time);
        }
        break;
      case WindowOp::kIsMaximized: resolver.resolve(gtk_window_is_maximized(window_) ? "true" : "false"); return;
      case WindowOp::kShowForQuestion: resolver.resolve(show_for_question() ? "true" : "false"); return;
    }
    resolver.resolve("null");
  }

  // A flow of the page waits on the user's answer to a question. Behind a
  // window hidden for that flow nobody would ever see it, and the program
  // would wait for good: the window shows itself again. A close that the
  // page is being asked about now (its answer may have been reckoned before
  // the question came) keeps the window too. Either way the user had closed
  // the window, and the page closes it again once the question is answered.
  bool show_for_question() {
    if (ending_) return false;
    if (hidden_for_job_) {
      present();
      return true;
    }
    if (close_timer_ != 0) {
      question_in_close_ = true;
      return true;
    }
    return false;
  }

  // The page asks for a drag a moment after the press reached it. When the
  // button has been let go in the meantime (a plain click), a drag started now
  // would never see its release and the window would stick to the pointer, so
  // the pointer's state is asked of the display server itself.
  bool press_still_held(GdkWindow* gdk_window) const {
    if (gdk_window == nullptr || !last_press_.valid) return false;
    if (last_press_.button < 1 || last_press_.button > 5) return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return false;
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
    return (static_cast<guint>(mask) & (static_cast<guint>(GDK_BUTTON1_MASK) << (last_press_.button - 1))) != 0;
  }

  static GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
      case ResizeEdge::kNorth: return GDK_WINDOW_EDGE_NORTH;
      case ResizeEdge::kSouth: return GDK_WINDOW_EDGE_SOUTH;
      case ResizeEdge::kEast: return GDK_WINDOW_EDGE_EAST;
      case ResizeEdge::kWest: return GDK_WINDOW_EDGE_WEST;
      case ResizeEdge::kNorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
      case ResizeEdge::kNorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
      case ResizeEdge::kSouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
      case ResizeEdge::kSouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
  }

  // ---- the open dialog ----
  void load_dialog_answers() {
#ifdef KORVINTA_TEST_HOOKS
    // A native dialog cannot be driven by WebDriver: in test builds its
    // answers can come from a file, one line a call, an empty line cancelling.
    if (const char* file = std::getenv("KORVINTA_TEST_DIALOG_ANSWERS")) {
      constexpr std::size_t kMaxAnswersBytes = 1 << 20;
      const std::string answers = common::read_small_file(file, kMaxAnswersBytes).value_or("");
      for (const std::string_view line : common::lines(answers)) dialog_answers_.emplace_back(line);
      use_dialog_answers_ = true;
    }
#endif
  }

  // The files (or the folder) picked: none when cancelled; a list when the
  // page asked for several, else the one path.
  void answer_dialog(const std::vector<std::string>& paths, const DialogMessage& options, ReplyResolver& resolver) {
    if (paths.empty()) {
      resolver.resolve("null");
      return;
    }
    // A picked file, or a picked folder with everything under it when the page
    // asked for that, may then be loaded through asset URLs.
    for (const auto& path : paths) {
      if (options.directory) {
        if (options.recursive) config_.scope->allow_folder(path);
      } else {
        config_.scope->allow_file(path);
      }
    }
    const bool several = options.multiple && !options.directory;
    resolver.resolve(common::page_json_text(several ? nlohmann::json(paths) : nlohmann::json(paths.front())));
  }

  void handle_dialog(DialogMessage options, const std::shared_ptr<ReplyResolver>& resolver) {
    if (!config_.dialogs) {
      resolver->answer(reject_text_envelope("文件对话框不可用"));
      return;
    }
    if (use_dialog_answers_) {
      // One line a call; several files of one pick are separated by tabs.
      std::vector<std::string> answer;
      if (!dialog_answers_.empty()) {
        std::string_view line = dialog_answers_.front();
        while (!line.empty()) {
          const std::size_t tab = line.find('\t');
          if (tab != 0) answer.emplace_back(line.substr(0, tab));
          if (tab == std::string_view::npos) break;
          line.remove_prefix(tab + 1);
        }
        dialog_answers_.pop_front();
      }
      answer_dialog(answer, options, *resolver);
      return;
    }
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                                window_, action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple && !options.directory);
    if (!options.directory) {
      for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, case_insensitive_glob(ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
      }
    }
    struct Pending {
      GtkHost* host;
      DialogMessage options;
      std::shared_ptr<ReplyResolver> resolver;
    };
    auto* pending = new Pending{this, std::move(options), resolver};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* at = names; at != nullptr; at = at->next) {
                           paths.emplace_back(static_cast<char*>(at->data));
                         }
                         g_slist_free_full(names, g_free);
                       }
                       p->host->answer_dialog(paths, p->options, *p->resolver);
                       g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static std::string case_insensitive_glob(const std::string& ext) {
    std::string glob = "*.";
    for (unsigned char c : ext) {
      if (std::isalpha(c)) {
        glob += '[';
        glob += static_cast<char>(std::tolower(c));
        glob += static_cast<char>(std::toupper(c));
        glob += ']';
      } else if (c == '*' || c == '?' || c == '[' || c == ']') {
        continue;
      } else {
        glob += static_cast<char>(c);
      }
    }
    return glob;
  }

  // ---- the web view's policies ----
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    // Granted to the application's own page only. WebKit does not say which
    // frame asks, but the page allows no frames (frame-src 'none') and the
    // view never leaves the app origin, so the view's page is the asker.
    if (!is_app_url(webkit_web_view_get_uri(view))) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    PermissionKind kind = PermissionKind::kOther;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      const bool audio = webkit_user_media_permission_is_for_audio_device(media);
      const bool video = webkit_user_media_permission_is_for_video_device(media);
      kind = (audio && !video) ? PermissionKind::kMicrophone : PermissionKind::kCamera;
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
      kind = PermissionKind::kGeolocation;
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
      kind = PermissionKind::kNotifications;
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      kind = PermissionKind::kClipboard;
    }
    const PermissionAnswer answer =
        self->config_.permission_hook ? self->config_.permission_hook(kind) : PermissionAnswer::kNoDecision;
    switch (answer) {
      case PermissionAnswer::kAllow: webkit_permission_request_allow(request); return TRUE;
      case PermissionAnswer::kDeny: webkit_permission_request_deny(request); return TRUE;
      case PermissionAnswer::kNoDecision: break;
    }
    return FALSE;  // the web view's default handling
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(req);
      // The window shows the application's own page and nothing else.
      if (!is_app_url(uri) && std::string_view(uri ? uri : "") != "about:blank") {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    self->last_press_ = {true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                         event->time};
    return FALSE;
  }

  // Ctrl with the wheel or with plus, minus or 0 never zooms the page.
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
  }
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self_ptr) {
    // Alt+F4 closes the window like its close button, also where no window
    // manager takes the key for itself.
    if (event->keyval == GDK_KEY_F4 && (event->state & GDK_MOD1_MASK) != 0 &&
        (event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) == 0) {
      gtk_window_close(static_cast<GtkHost*>(self_ptr)->window_);
      return TRUE;
    }
    if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
    switch (event->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_minus:
      case GDK_KEY_KP_Add:
      case GDK_KEY_KP_Subtract:
      case GDK_KEY_0:
      case GDK_KEY_KP_0: return TRUE;
      default: return FALSE;
    }
  }
  static void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
  }

  // The page's process ended on its own (a crash, or over its memory limit),
  // which leaves the window blank: the page is loaded afresh. The work of the
  // back end (a running job, the settings) goes on; the page reads it again as
  // at a start, with what it had handed over to be kept and what became of
  // the job it waited for. A page that ends again within moments of its
  // reload is left alone, so that a page that cannot run does not restart in
  // a loop.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self_ptr) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (self->config_.page_lost) self->config_.page_lost();
    // Behind a hidden window nobody waits for the page: the window goes, and
    // the running job ends as after a close.
    if (self->hidden_for_job_) {
      gtk_widget_destroy(GTK_WIDGET(self->window_));
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool again_soon = self->page_reloaded_at_ && now - *self->page_reloaded_at_ < kPageReloadSpacing;
    std::fprintf(stderr, "the page's process ended (%s)%s\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "over its memory limit",
                 again_soon ? ", again right after its reload: not loaded again" : "; loading the page again");
    if (again_soon) return;
    self->page_reloaded_at_ = now;
    webkit_web_view_reload(view);
  }

  // Every frame the window shows is copied by the display server, and on a
  // server without a GPU (a virtual display, a remote session) that copy can
  // take longer than the page takes to draw the next frame: the frames then
  // queue up in the server, and the buffers they are uploaded through run
  // out, so the window stands still for a second or more every few dozen
  // frames while the server catches up. Waiting at the end of each frame until
  // the server has taken it keeps the frames at the server's pace instead.
  static void on_realize(GtkWidget* widget, gpointer) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
      g_signal_connect(clock, "after-paint", G_CALLBACK(&GtkHost::on_frame_painted), widget);
    }
  }
  static void on_frame_painted(GdkFrameClock*, gpointer widget) {
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(widget)));
  }

  // ---- window state ----
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (event->width != self->last_width_ || event->height != self->last_height_) {
      self->last_width_ = event->width;
      self->last_height_ = event->height;
      self->events_->emit(kWindowResizedEvent, "null");
    }
    return FALSE;
  }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    if ((event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) {
      static_cast<GtkHost*>(self_ptr)->events_->emit(kWindowResizedEvent, "null");
    }
    return FALSE;
  }
  // Every close (the page's button, Alt+F4, the window manager) first lets the
  // page write what it has not saved yet; the window closes when the page
  // answers or when it has not answered in time.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (self->close_confirmed_) return FALSE;
    if (self->close_timer_ == 0) {
      self->close_timer_ = g_timeout_add(kCloseWaitMs, &GtkHost::on_close_timeout, self);
      self->flows_at_close_ = self->flows_ended_;
      self->question_in_close_ = false;
      self->events_->emit(kCloseRequestedEvent, self->ending_ ? R"({"ending":true})" : R"({"ending":false})");
    }
    return TRUE;
  }
  static gboolean on_close_timeout(gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    self->close_timer_ = 0;  // this source ends with the return below
    self->finish_close();
    return G_SOURCE_REMOVE;
  }
  void finish_close() {
    if (close_timer_ != 0) {
      g_source_remove(close_timer_);
      close_timer_ = 0;
    }
    close_confirmed_ = true;
    gtk_window_close(window_);
  }

  // The user closed the window while a flow runs: the window hides and says
  // so once, in `notice`, until it is shown again or the flow ends.
  void hide_for_job(const Notification& notice) {
    hidden_for_job_ = true;
    gtk_widget_hide(GTK_WIDGET(window_));
    session_->notify(notice);
  }

  // The window was closed while the flow ran and nobody has shown it since:
  // the application ends as the close would have, once the notification is
  // on its way. This runs inside the page's call that reported the end, and
  // that call's answer is queued behind what is posted now: the window goes
  // on the turn after, once the answer has gone.
  void end_after_flow() {
    queue_->post([this, alive = std::weak_ptr<void>(alive_)] {
      if (alive.expired()) return;
      queue_->post([this, alive] {
        if (alive.expired() || !hidden_for_job_ || window_ == nullptr) return;
        session_->flush_bus();
        gtk_widget_destroy(GTK_WIDGET(window_));
      });
    });
  }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<GtkHost*>(self_ptr);
    if (self->place_keeper_) self->place_keeper_->save();
    if (self->close_timer_ != 0) {
      g_source_remove(self->close_timer_);
      self->close_timer_ = 0;
    }
    self->events_->detach();
    self->drops_.reset();
    self->session_->detach();
    self->window_ = nullptr;
    gtk_main_quit();
  }

  // ---- automation (WebKitWebDriver) ----
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "korvinta");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                       return static_cast<GtkHost*>(p)->view_;
                     }),
                     self_ptr);
  }

  struct ButtonPress {
    bool valid = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  };

  HostConfig config_;
  std::shared_ptr<GtkDesktopSession> session_;
  // Work posted for later holds this weakly: it does nothing once the host is gone.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  std::shared_ptr<MainQueue> queue_;
  std::shared_ptr<HostEvents> events_;
  std::unique_ptr<AssetServer> asset_server_;
  GObjectRef<WebKitWebContext> context_;
  std::unique_ptr<FileDrops> drops_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  ButtonPress last_press_;
  int last_width_ = 0;
  int last_height_ = 0;
  bool use_dialog_answers_ = false;
  guint close_timer_ = 0;  // a close waits for the page while this runs
  bool close_confirmed_ = false;
  bool ending_ = false;          // the program is to end (a termination signal)
  bool hidden_for_job_ = false;  // closed while a flow runs, and not shown since
  // A question of the page came while it was being asked about a close.
  bool question_in_close_ = false;
  unsigned flows_ended_ = 0;     // the page's flows ended so far
  unsigned flows_at_close_ = 0;  // the page's flows ended when it was asked to close
  std::deque<std::string> dialog_answers_;
  std::unique_ptr<WindowPlaceKeeper> place_keeper_;
  std::unique_ptr<DesktopStyle> desktop_style_;
  static constexpr auto kPageReloadSpacing = std::chrono::seconds(10);
  std::optional<std::chrono::steady_clock::time_point> page_reloaded_at_;
};

}  // namespace

std::unique_ptr<Host> create_gtk_host(HostConfig config, std::shared_ptr<GtkDesktopSession> session,
                                      std::string& error) {
  auto host = std::make_unique<GtkHost>(std::move(config), std::move(session));
  if (!host->build(error)) return nullptr;
  return host;
}

}  // namespace korvinta::platform

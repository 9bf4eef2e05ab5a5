#include "platform/webview/bridge.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace korvinta::platform {
namespace {

using nlohmann::json;

constexpr std::array<std::pair<std::string_view, WindowOp>, 7> kWindowOps{{
    {"minimize", WindowOp::kMinimize},
    {"toggleMaximize", WindowOp::kToggleMaximize},
    {"close", WindowOp::kClose},
    {"confirmClose", WindowOp::kConfirmClose},
    {"startDragging", WindowOp::kStartDragging},
    {"startResizeDragging", WindowOp::kStartResizeDragging},
    {"isMaximized", WindowOp::kIsMaximized},
}};

constexpr std::array<std::pair<std::string_view, ResizeEdge>, 8> kEdges{{
    {"North", ResizeEdge::kNorth},
    {"South", ResizeEdge::kSouth},
    {"East", ResizeEdge::kEast},
    {"West", ResizeEdge::kWest},
    {"NorthEast", ResizeEdge::kNorthEast},
    {"NorthWest", ResizeEdge::kNorthWest},
    {"SouthEast", ResizeEdge::kSouthEast},
    {"SouthWest", ResizeEdge::kSouthWest},
}};

std::expected<BridgeMessage, std::string> parse_invoke(const json& message) {
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("无法读取调用：缺少命令名");
  }
  InvokeMessage out{cmd->get<std::string>(), std::nullopt};
  if (message.value("bytes", false) == true) return out;  // a byte payload carries no argument object
  const auto args = message.find("args");
  if (args == message.end()) {
    out.args = json::object();
  } else if (args->is_object()) {
    out.args = *args;
  } else {
    return std::unexpected(fmt::format("命令 {} 的参数必须是一个 JSON 对象", out.cmd));
  }
  return out;
}

std::expected<BridgeMessage, std::string> parse_dialog(const json& message) {
  constexpr std::string_view kBad = "无法读取文件对话框的选项";
  const auto options = message.find("options");
  if (options == message.end() || !options->is_object()) return std::unexpected(std::string(kBad));
  DialogMessage out;
  auto read_bool = [&](const char* key, bool& target) {
    const auto it = options->find(key);
    if (it == options->end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    target = it->get<bool>();
    return true;
  };
  bool multiple = false;
  if (!read_bool("directory", out.directory) || !read_bool("recursive", out.recursive) ||
      !read_bool("multiple", multiple)) {
    return std::unexpected(std::string(kBad));
  }
  if (const auto title = options->find("title"); title != options->end() && !title->is_null()) {
    if (!title->is_string()) return std::unexpected(std::string(kBad));
    out.title = title->get<std::string>();
  }
  if (const auto filters = options->find("filters"); filters != options->end() && !filters->is_null()) {
    if (!filters->is_array()) return std::unexpected(std::string(kBad));
    for (const auto& f : *filters) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array()) {
        return std::unexpected(std::string(kBad));
      }
      DialogFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) return std::unexpected(std::string(kBad));
        filter.extensions.push_back(ext.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

std::expected<BridgeMessage, std::string> parse_window(const json& message) {
  const auto op = message.find("op");
  const std::string name = op != message.end() && op->is_string() ? op->get<std::string>() : "";
  for (const auto& [key, value] : kWindowOps) {
    if (key != name) continue;
    WindowMessage out{value};
    if (value == WindowOp::kStartResizeDragging) {
      const auto edge = message.find("edge");
      const std::string edge_name = edge != message.end() && edge->is_string() ? edge->get<std::string>() : "";
      bool found = false;
      for (const auto& [edge_key, edge_value] : kEdges) {
        if (edge_key == edge_name) {
          out.edge = edge_value;
          found = true;
        }
      }
      if (!found) return std::unexpected(fmt::format("无效的窗口边缘：{}", edge_name));
    }
    return out;
  }
  return std::unexpected(fmt::format("不允许的窗口操作：{}", name));
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::unexpected("无法读取调用：不是有效的 JSON");
  if (!message.is_object()) return std::unexpected("无法读取调用：调用必须是一个 JSON 对象");
  const auto kind = message.find("kind");
  const std::string kind_name = kind != message.end() && kind->is_string() ? kind->get<std::string>() : "";
  if (kind_name == "invoke") return parse_invoke(message);
  if (kind_name == "dialog") return parse_dialog(message);
  if (kind_name == "window") return parse_window(message);
  return std::unexpected("无法读取调用：未知的调用类型");
}

std::string resolve_envelope(std::string_view json_value) {
  return fmt::format(R"({{"ok":true,"value":{}}})", json_value);
}

std::string reject_envelope(std::string_view json_value) {
  return fmt::format(R"({{"ok":false,"error":{}}})", json_value);
}

std::string reject_text_envelope(std::string_view text) {
  return reject_envelope(json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__KORVINTA__&&window.__KORVINTA__.__deliver({},{});",
                     json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace), payload_json);
}

std::string content_security_policy(std::string_view asset_origin) {
  return fmt::format(
      "default-src 'none'; script-src 'self' {0}; style-src 'self' {0} 'unsafe-inline'; "
      "font-src 'self' {0} data:; img-src 'self' {0} data: blob: {1}; media-src 'self' {0} blob: {1}; "
      "connect-src 'self' {0}; worker-src 'self' {0} blob:; frame-src 'none'; object-src 'none'; "
      "base-uri 'none'; form-action 'none'",
      kAppOrigin, asset_origin);
}

std::string bridge_script(std::string_view asset_base_url) {
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__KORVINTA__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.@HANDLER@;
  if (!channel) return;
  var assetBase = @ASSET_BASE@;
  var listeners = new Map();
  var closeHandlers = new Set();

  function post(message) {
    var text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject('调用参数无法转换为 JSON：' + (e && e.message ? e.message : String(e)));
    }
    return Promise.resolve(channel.postMessage(text)).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function invoke(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      return post({ kind: 'invoke', cmd: cmd, bytes: true });
    }
    return post({ kind: 'invoke', cmd: cmd, args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    var entry = { handler: handler };
    set.add(entry);
    return function unlisten() {
      set.delete(entry);
    };
  }

  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try {
        entry.handler({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function convertFileSrc(path) {
    var text = String(path);
    return assetBase + text.split('/').map(encodeURIComponent).join('/');
  }

  function windowOp(op, extra) {
    var message = { kind: 'window', op: op };
    if (extra) Object.assign(message, extra);
    return post(message);
  }

  // The user closes the window: every handler finishes (or fails) first, then
  // the host may close it.
  listen('@CLOSE_REQUESTED@', function () {
    var waits = Array.from(closeHandlers).map(function (entry) {
      try {
        return Promise.resolve(entry.handler());
      } catch (e) {
        return Promise.reject(e);
      }
    });
    Promise.allSettled(waits).then(function () {
      return windowOp('confirmClose');
    });
  });

  function onCloseRequested(handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    var entry = { handler: handler };
    closeHandlers.add(entry);
    return function () {
      closeHandlers.delete(entry);
    };
  }

  var api = {
    isDesktop: true,
    invoke: invoke,
    listen: listen,
    convertFileSrc: convertFileSrc,
    dialog: Object.freeze({
      open: function (options) {
        return post({ kind: 'dialog', options: options || {} });
      },
    }),
    window: Object.freeze({
      minimize: function () { return windowOp('minimize').then(function () {}); },
      toggleMaximize: function () { return windowOp('toggleMaximize').then(function () {}); },
      close: function () { return windowOp('close').then(function () {}); },
      startDragging: function () { return windowOp('startDragging').then(function () {}); },
      startResizeDragging: function (edge) {
        return windowOp('startResizeDragging', { edge: edge }).then(function () {});
      },
      isMaximized: function () { return windowOp('isMaximized'); },
      onResized: function (handler) {
        return listen('@RESIZED@', function () { handler(); });
      },
      onCloseRequested: onCloseRequested,
    }),
    __deliver: deliver,
  };
  Object.defineProperty(window, '__KORVINTA__', {
    value: Object.freeze(api),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  std::string script(kScript);
  auto replace = [&](std::string_view key, std::string_view value) {
    const auto at = script.find(key);
    if (at != std::string::npos) script.replace(at, key.size(), value);
  };
  replace("@HANDLER@", kMessageHandlerName);
  replace("@ASSET_BASE@", json(std::string(asset_base_url)).dump());
  replace("@RESIZED@", kWindowResizedEvent);
  replace("@CLOSE_REQUESTED@", kCloseRequestedEvent);
  return script;
}

}  // namespace korvinta::platform

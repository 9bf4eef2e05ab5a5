/*
 * Turns each text message the page posts into a typed request and builds the texts sent back.
 * parse_bridge_message repairs lone surrogate escapes, parses JSON under a depth cap, then picks
 * parse_invoke, parse_dialog or parse_window by the "kind" field; every refusal comes back as an
 * error string. Answers are wrapped as {"ok":true,"value":…} or {"ok":false,"error":…}, which the
 * injected script's post() turns into a resolved or rejected promise. bridge_script is that
 * script: it posts JSON through the named message handler, keeps listeners that event_script's
 * code reaches through __deliver, and asks its close handlers before the window closes.
 */
#include "platform/webview/bridge.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/hex.hpp"
#include "common/memory.hpp"
#include "common/text.hpp"
#include "platform/webview/drop.hpp"

namespace korvinta::platform {
namespace {

using nlohmann::json;

// parse_window accepts only these names, so the page reaches no other window action.
constexpr std::array<std::pair<std::string_view, WindowOp>, 8> kWindowOps{{
    {"minimize", WindowOp::kMinimize},
    {"toggleMaximize", WindowOp::kToggleMaximize},
    {"close", WindowOp::kClose},
    {"confirmClose", WindowOp::kConfirmClose},
    {"startDragging", WindowOp::kStartDragging},
    {"startResizeDragging", WindowOp::kStartResizeDragging},
    {"isMaximized", WindowOp::kIsMaximized},
    {"showForQuestion", WindowOp::kShowForQuestion},
}};

// Edge names match exactly, case included, so "north" is refused.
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

// Takes the message by value so the argument object is moved out, never
// copied: a copy of a deeply nested value recurses once per level.
std::expected<BridgeMessage, std::string> parse_invoke(json message) {
  const auto cmd = message.find("cmd");
  // A missing, non-string or empty command name refuses the whole call.
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("无法读取调用：缺少命令名");
  }
  // The name is moved out of the message; args stays empty only for a byte payload.
  InvokeMessage out{std::move(cmd->get_ref<std::string&>()), std::nullopt};
  const auto bytes = message.find("bytes");
  // bytes may be absent, null or a boolean; a number or string there is refused rather than read
  // as true.
  if (bytes != message.end() && !bytes->is_null() && !bytes->is_boolean()) {
    return std::unexpected(fmt::format("命令 {} 的 bytes 标记必须是 true 或 false", out.cmd));
  }
  // With bytes true any args member is ignored, matching the script, which sends no args for an
  // ArrayBuffer or typed view.
  if (bytes != message.end() && *bytes == true) return out;  // a byte payload carries no argument object
  const auto args = message.find("args");
  // A missing args becomes an empty object, so every other call carries an object; null, arrays,
  // strings and numbers are refused.
  if (args == message.end()) {
    out.args = json::object();
  } else if (args->is_object()) {
    out.args = std::move(*args);
  } else {
    return std::unexpected(fmt::format("命令 {} 的参数必须是一个 JSON 对象", out.cmd));
  }
  return out;
}

// The page's strings are UTF-16 and may hold a lone surrogate, which
// JSON.stringify writes as an escape ("\ud800") that the JSON reader refuses.
// One of U+DC80–U+DCFF is a byte of a file name the back end sent
// (common/page_json.hpp): it becomes the raw-byte mark and the byte, which a
// path argument reads as that byte again. Every other one becomes U+FFFD, so
// one odd character never costs the whole call. Escaped backslashes are
// skipped as pairs, so "\\ud800" (a backslash followed by the letters) stays
// as it is. (A lone surrogate posted raw, past
// the bridge's JSON.stringify, never arrives whole: the web view's conversion
// to UTF-8 ends the text there, and the call is refused as no JSON.)
std::string replace_lone_surrogates(std::string_view text) {
  auto hex4 = [&](size_t at) -> int {
    // -1 when fewer than four characters remain or one is not a hex digit.
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const auto digit = common::hex_digit_value(text[i]);
      if (!digit) return -1;
      value = value * 16 + static_cast<int>(*digit);
    }
    return value;
  };
  // The code unit of a "\uXXXX" escape starting at `at`, or -1.
  auto escape_at = [&](size_t at) -> int {
    if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    return hex4(at + 2);
  };
  auto is_high = [](int unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  auto is_low = [](int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A lone backslash as the very last character is copied as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const int unit = escape_at(i);
    if (unit < 0) {
      out.append(text.substr(i, 2));  // another escape, or an escaped backslash
      i += 2;
      continue;
    }
    if (is_high(unit) && is_low(escape_at(i + 6))) {
      out.append(text.substr(i, 12));  // a pair
      i += 12;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += "\\ufdd0\\u00";
      common::append_hex_byte(out, static_cast<unsigned char>(unit));
      i += 6;
    } else if (is_high(unit) || is_low(unit)) {
      out += "\\ufffd";
      i += 6;
    } else {
      // Escapes of non-surrogates pass unchanged.
      out.append(text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

// Builds the value like the reader's own DOM builder, but refuses to go
// deeper than kMaxMessageDepth: the reader itself is iterative, while copying,
// comparing or writing a value recurses once per level.
class DepthLimitedBuilder {
 public:
  // The false turns off the inner builder's exceptions, so every failure comes back as a false
  // return that stops sax_parse.
  explicit DepthLimitedBuilder(json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  // enter is checked before the container is started, so a level past kMaxMessageDepth is never
  // built; the depth counts objects and arrays together, so [{"a":[]}] reaches three.
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool end_object() {
    // Only containers that passed enter are ever closed, since parsing stops at the first false.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, last_token, error);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ > kMaxMessageDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

std::expected<json, std::string> read_message_json(std::string_view text) {
  // Repairing first removes the escapes the reader would refuse before it sees them.
  const std::string repaired = replace_lone_surrogates(text);
  json value;
  DepthLimitedBuilder builder(value);
  // sax_parse is strict by default, so text after the value also fails.
  const bool ok = json::sax_parse(repaired.begin(), repaired.end(), &builder);
  // Checked before ok, since a depth refusal also makes sax_parse return false and its message is
  // the more specific.
  if (builder.too_deep()) {
    return std::unexpected(fmt::format("无法读取调用：嵌套超过 {} 层", kMaxMessageDepth));
  }
  if (!ok) return std::unexpected("无法读取调用：不是有效的 JSON");
  return value;
}

std::expected<BridgeMessage, std::string> parse_dialog(const json& message) {
  // Every dialog refusal shares one message, whichever option was wrong.
  constexpr std::string_view kBad = "无法读取文件对话框的选项";
  const auto options = message.find("options");
  if (options == message.end() || !options->is_object()) return std::unexpected(std::string(kBad));
  DialogMessage out;
  auto read_bool = [&](const char* key, bool& target) {
    const auto it = options->find(key);
    // An absent or null option leaves the field as DialogMessage initialises it; any non-boolean
    // refuses the dialog.
    if (it == options->end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    target = it->get<bool>();
    return true;
  };
  if (!read_bool("directory", out.directory) || !read_bool("recursive", out.recursive) ||
      !read_bool("multiple", out.multiple)) {
    return std::unexpected(std::string(kBad));
  }
  if (const auto title = options->find("title"); title != options->end() && !title->is_null()) {
    if (!title->is_string()) return std::unexpected(std::string(kBad));
    out.title = title->get<std::string>();
  }
  if (const auto filters = options->find("filters"); filters != options->end() && !filters->is_null()) {
    if (!filters->is_array()) return std::unexpected(std::string(kBad));
    // Each filter needs a string name and an array of strings (an empty array is accepted); one
    // bad element refuses everything, so no partial filter list is returned.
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
  // A missing or non-string op becomes "", which matches no entry and is refused with an empty
  // name.
  const std::string name = op != message.end() && op->is_string() ? op->get<std::string>() : "";
  for (const auto& [key, value] : kWindowOps) {
    if (key != name) continue;
    WindowMessage out{value};
    // Only this op reads an edge; other ops ignore extra fields.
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
    if (value == WindowOp::kConfirmClose) {
      const auto keep = message.find("keepRunning");
      if (keep != message.end() && !keep->is_null()) {
        // For a non-object value both iterators are its end(), so the check below refuses it.
        const auto title = keep->is_object() ? keep->find("title") : keep->end();
        const auto body = keep->is_object() ? keep->find("body") : keep->end();
        if (title == keep->end() || body == keep->end() || !title->is_string() || !body->is_string()) {
          return std::unexpected("无法读取关闭窗口时的通知");
        }
        out.keep_running = KeepRunningNotice{title->get<std::string>(), body->get<std::string>()};
      }
      const auto stay = message.find("stayOpen");
      // Only a real boolean true counts, so the string "true" gives false; the script sends
      // stayOpen or keepRunning, never both.
      out.stay_open = stay != message.end() && stay->is_boolean() && stay->get<bool>();
    }
    return out;
  }
  return std::unexpected(fmt::format("不允许的窗口操作：{}", name));
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  auto parsed = read_message_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  json message = std::move(*parsed);
  // A top level that is valid JSON but no object, such as an array, is refused.
  if (!message.is_object()) return std::unexpected("无法读取调用：调用必须是一个 JSON 对象");
  const auto kind = message.find("kind");
  const std::string kind_name = kind != message.end() && kind->is_string() ? kind->get<std::string>() : "";
  // Only invoke takes the message by move, as it moves args out; the other readers look at it by
  // reference.
  if (kind_name == "invoke") return parse_invoke(std::move(message));
  if (kind_name == "dialog") return parse_dialog(message);
  if (kind_name == "window") return parse_window(message);
  return std::unexpected("无法读取调用：未知的调用类型");
}

// The value must already be JSON text; it is neither checked nor re-encoded, and the moved-in
// string is reused, so "42" becomes {"ok":true,"value":42}.
std::string resolve_envelope(std::string json_value) {
  json_value.insert(0, R"({"ok":true,"value":)");
  json_value.push_back('}');
  return json_value;
}

namespace {

// Calls `ascii` with each run of ASCII bytes of `text` and `other` with each
// other character, in order. Runs are found eight bytes at a time: nearly all
// of a large answer is ASCII.
template <typename OnAscii, typename OnOther>
void for_each_ascii_run(std::string_view text, OnAscii&& ascii, OnOther&& other) {
  // The top bit of each of eight bytes: a nonzero AND means one of them is 0x80 or above.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    // Whole eight-byte words are read through memcpy, so no alignment is needed; at the first word
    // with a high byte the loop stops at that word's start, and the byte loop below finds the
    // run's exact end, e.g. 20 ASCII bytes are covered by two words and four single bytes.
    for (std::uint64_t word = 0; end + 8 <= text.size(); end += 8) {
      std::memcpy(&word, text.data() + end, 8);
      if ((word & kHighBits) != 0) break;
    }
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
    if (end > i) ascii(text.substr(i, end - i));
    i = end;
    // Two- and three-byte characters whose first byte allows any second
    // byte from 0x80 to 0xBF (most of Chinese text) are read here; the rest,
    // invalid bytes included, by the general reader.
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const auto next = [&](size_t k) {
        // A continuation byte XOR 0x80 is below 0x40 only for 0x80–0xBF; past the end 0x40 is
        // returned, so a cut-off character goes to the general reader.
        return i + k < text.size() ? static_cast<unsigned>(static_cast<unsigned char>(text[i + k]) ^ 0x80) : 0x40U;
      };
      // C0 and C1 are left out because they would only make overlong forms.
      if (lead >= 0xC2 && lead <= 0xDF && next(1) < 0x40) {
        other(static_cast<char32_t>((lead & 0x1FU) << 6 | next(1)));
        i += 2;
      } else if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && next(1) < 0x40 && next(2) < 0x40) {
        other(static_cast<char32_t>((lead & 0x0FU) << 12 | next(1) << 6 | next(2)));
        i += 3;
      } else {
        other(common::decode_code_point(text, i));
      }
    }
  }
}

constexpr size_t kEscapeBytes = 6;  // "\uXXXX"

// A code point above U+FFFF needs a surrogate pair, two six-byte escapes.
size_t ascii_escape_bytes(char32_t c) { return c > 0xFFFF ? 2 * kEscapeBytes : kEscapeBytes; }

char* write_unit_escape(char* out, unsigned unit) {
  *out++ = '\\';
  *out++ = 'u';
  // Four hex digits, the highest nibble first.
  for (const unsigned shift : {12u, 8u, 4u, 0u}) *out++ = common::hex_digit(unit >> shift);
  return out;
}

char* write_ascii_escape(char* out, char32_t c) {
  if (c <= 0xFFFF) return write_unit_escape(out, static_cast<unsigned>(c));
  // U+1F600 gives above = 0xF600, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  const auto above = static_cast<unsigned>(c - 0x10000);
  out = write_unit_escape(out, 0xD800 + (above >> 10));
  return write_unit_escape(out, 0xDC00 + (above & 0x3FF));
}

}  // namespace

std::string resolve_envelope_ascii(std::string_view json_value) {
  static constexpr std::string_view kHead = R"({"ok":true,"value":)";
  // Measured first, so the text is written once into a block of its size.
  size_t size = kHead.size() + 1;
  for_each_ascii_run(
      json_value, [&](std::string_view run) { size += run.size(); },
      [&](char32_t c) { size += ascii_escape_bytes(c); });
  std::string out;
  out.reserve(size);
  common::prepare_large_block(out.data(), out.capacity());
  // Both passes produce the same runs and escapes, so the writer fills exactly the measured size
  // it returns.
  out.resize_and_overwrite(size, [&](char* data, size_t) {
    char* at = data;
    std::memcpy(at, kHead.data(), kHead.size());
    at += kHead.size();
    for_each_ascii_run(
        json_value,
        [&](std::string_view run) {
          std::memcpy(at, run.data(), run.size());
          at += run.size();
        },
        [&](char32_t c) { at = write_ascii_escape(at, c); });
    *at++ = '}';
    return static_cast<size_t>(at - data);
  });
  return out;
}

std::string reject_envelope(std::string_view json_value) {
  // The value must already be JSON text; the doubled braces are fmt's literal braces.
  return fmt::format(R"({{"ok":false,"error":{}}})", json_value);
}

std::string reject_text_envelope(std::string_view text) {
  // Invalid UTF-8 in the text becomes U+FFFD instead of making the dump throw.
  return reject_envelope(json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The event name is JSON-encoded so a quote in it cannot end the string; the payload goes in as
  // it is and must be JSON, and the && guard makes the script do nothing where the bridge is not
  // defined.
  return fmt::format("window.__KORVINTA__&&window.__KORVINTA__.__deliver({},{});",
                     json(std::string(event)).dump(-1, ' ', false, json::error_handler_t::replace), payload_json);
}

bool is_app_url(std::string_view uri) {
  // The origin followed by "/": "korvinta://localhost.example/" is another host.
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

std::string content_security_policy(std::string_view asset_origin) {
  // {0} is the app origin and {1} the asset origin, which appears only in img-src and media-src,
  // so local files load as images, video and audio but never as scripts, styles or fetches.
  return fmt::format(
      "default-src 'none'; script-src 'self' {0}; style-src 'self' {0} 'unsafe-inline'; "
      "font-src 'self' {0} data:; img-src 'self' {0} data: blob: https: {1}; media-src 'self' {0} blob: {1}; "
      "connect-src 'self' {0}; worker-src 'self' {0} blob:; frame-src 'none'; object-src 'none'; "
      "base-uri 'none'; form-action 'none'",
      kAppOrigin, asset_origin);
}

std::string bridge_script(std::string_view asset_base_url) {
  // The script does nothing in a child frame, when the API already exists, or without the message
  // handler; otherwise it defines window.__KORVINTA__ as a frozen, non-writable, non-configurable
  // property that page code cannot replace. On a close request every onCloseRequested handler
  // runs, and once all have settled any stayOpen wins over the first keepRunning, which wins over
  // a plain close.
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

  // A lone U+DC80-U+DCFF is a byte of a name that is no UTF-8 (as the back
  // end sends it): it goes as that byte. Any other lone surrogate, which
  // encodeURIComponent refuses, as U+FFFD.
  function encodeName(name) {
    var out = '';
    for (var i = 0; i < name.length; i++) {
      var c = name.charCodeAt(i);
      var next = i + 1 < name.length ? name.charCodeAt(i + 1) : 0;
      if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        out += encodeURIComponent(name.substr(i, 2));
        i++;
      } else if (c >= 0xDC80 && c <= 0xDCFF) {
        out += '%' + (c & 0xFF).toString(16).toUpperCase();
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        out += '%EF%BF%BD';
      } else {
        out += encodeURIComponent(name.charAt(i));
      }
    }
    return out;
  }

  function convertFileSrc(path) {
    var text = String(path);
    return assetBase + text.split('/').map(encodeName).join('/');
  }

  function windowOp(op, extra) {
    var message = { kind: 'window', op: op };
    if (extra) Object.assign(message, extra);
    return post(message);
  }

  // The user closes the window: every handler finishes (or fails) first, then
  // the host may close it. A handler that answers {keepRunning: {title, body}}
  // keeps the application running behind a hidden window instead, which says
  // so in those words; one that answers {stayOpen: true} keeps the window,
  // to ask the user before anything is lost. Each handler hears whether the
  // program is to end ({ending: true}), when the window closes all the same.
  listen('@CLOSE_REQUESTED@', function (e) {
    var request = { ending: !!(e.payload && e.payload.ending === true) };
    var waits = Array.from(closeHandlers).map(function (entry) {
      try {
        return Promise.resolve(entry.handler(request));
      } catch (e) {
        return Promise.reject(e);
      }
    });
    Promise.allSettled(waits).then(function (results) {
      var keep = null;
      var stay = false;
      results.forEach(function (result) {
        var value = result.status === 'fulfilled' ? result.value : null;
        if (!keep && value && value.keepRunning) keep = value.keepRunning;
        if (value && value.stayOpen === true) stay = true;
      });
      var extra = stay
        ? { stayOpen: true }
        : keep
          ? { keepRunning: { title: String(keep.title), body: String(keep.body) } }
          : undefined;
      return windowOp('confirmClose', extra);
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
      showForQuestion: function () { return windowOp('showForQuestion'); },
      onResized: function (handler) {
        return listen('@RESIZED@', function () { handler(); });
      },
      onCloseRequested: onCloseRequested,
      onDrag: function (handler) {
        return listen('@DRAG@', function (e) { handler(e.payload); });
      },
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
  // Only the first occurrence is replaced; each placeholder appears once in the script.
  auto replace = [&](std::string_view key, std::string_view value) {
    const auto at = script.find(key);
    if (at != std::string::npos) script.replace(at, key.size(), value);
  };
  replace("@HANDLER@", kMessageHandlerName);
  // The asset base is JSON-encoded into a quoted script string; the other values go in raw, the
  // handler name as a property name and the event names inside single quotes, so none of them may
  // hold a quote.
  replace("@ASSET_BASE@", json(std::string(asset_base_url)).dump());
  replace("@RESIZED@", kWindowResizedEvent);
  replace("@CLOSE_REQUESTED@", kCloseRequestedEvent);
  replace("@DRAG@", kDragEvent);
  return script;
}

}  // namespace korvinta::platform

// The engine-independent part of the page bridge: the script that gives the
// page window.__KORVINTA__, the envelope of its messages and of the answers,
// and the script that delivers an event.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvinta::platform {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandlerName = "korvinta";
// The page's origin. Fixed forever: the page's local storage belongs to it.
inline constexpr std::string_view kAppOrigin = "korvinta://localhost";
inline constexpr std::string_view kStartUrl = "korvinta://localhost/index.html";
// The event the host sends when the window's size or state changed.
inline constexpr std::string_view kWindowResizedEvent = "korvinta:window-resized";
// The event the host sends when the user closes the window: the page finishes
// what must not be lost (a pending save) and answers with the window operation
// "confirmClose"; the host closes then, or after kCloseWaitMs without an answer.
// Its payload {"ending": bool} says whether the program is to end (a
// termination signal), when the window closes whatever the page answers.
inline constexpr std::string_view kCloseRequestedEvent = "korvinta:close-requested";
inline constexpr unsigned kCloseWaitMs = 2000;

struct InvokeMessage {
  std::string cmd;
  std::optional<nlohmann::json> args;  // nothing: a byte payload
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogMessage {
  std::string title;
  bool directory = false;
  bool recursive = false;
  // Several files may be picked at once (not folders): answered as a list.
  bool multiple = false;
  std::vector<DialogFilter> filters;
};

enum class WindowOp {
  kMinimize,
  kToggleMaximize,
  kClose,
  kConfirmClose,
  kStartDragging,
  kStartResizeDragging,
  kIsMaximized,
  // The page asks the user a question that a flow waits on. A window hidden
  // while that flow runs shows itself again, since nobody could answer it
  // otherwise; answers whether the user had closed the window (hidden, or a
  // close that the page is being asked about), so that the page closes it
  // again once the question is answered.
  kShowForQuestion
};
enum class ResizeEdge { kNorth, kSouth, kEast, kWest, kNorthEast, kNorthWest, kSouthEast, kSouthWest };
// With kConfirmClose: a flow of the page still runs, so the window hides
// instead of closing, and a notification says so in these words.
struct KeepRunningNotice {
  std::string title;
  std::string body;
};
struct WindowMessage {
  WindowOp op;
  ResizeEdge edge = ResizeEdge::kSouthEast;  // for kStartResizeDragging
  std::optional<KeepRunningNotice> keep_running;
  // With kConfirmClose: the page asks the user first (a paused job would be
  // lost); the window stays and the close is over. The page closes the
  // window again once the user has chosen.
  bool stay_open = false;
};

using BridgeMessage = std::variant<InvokeMessage, DialogMessage, WindowMessage>;

// How deep arrays and objects of one message may nest.
inline constexpr std::size_t kMaxMessageDepth = 256;

// Whether an address is a page of the application's own origin. Only such a
// page may call the host or be granted the microphone.
bool is_app_url(std::string_view uri);

// Reads one message of the page; the error is the rejection text. Throws for
// no text (only when memory runs out). A lone UTF-16 surrogate in a string
// reads as U+FFFD.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// The answer envelope the page's script unpacks: {"ok":…,"value"|"error":…}.
// The value's own string becomes the envelope (a large answer is not copied).
std::string resolve_envelope(std::string json_value);
// The same envelope in ASCII alone, for large answers: every other character
// as a "\uXXXX" escape (a pair of them above U+FFFF), which the page reads as
// the same value. The web view keeps such a text at one byte a character on
// its way into the page, where any other character makes every copy of the
// whole text two bytes a character. An invalid UTF-8 sequence reads as U+FFFD.
std::string resolve_envelope_ascii(std::string_view json_value);
// From this size on, an answer goes to the page in the ASCII envelope.
inline constexpr std::size_t kAsciiAnswerBytes = 256 * 1024;
std::string reject_envelope(std::string_view json_value);
// A rejection whose value is a text.
std::string reject_text_envelope(std::string_view text);

// The script run at document start: defines window.__KORVINTA__.
std::string bridge_script(std::string_view asset_base_url);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

// The content-security policy sent with the page's HTML.
std::string content_security_policy(std::string_view asset_origin);

}  // namespace korvinta::platform

// The one HTTP request layer of the back end. Every request (the proxy test,
// downloads of tools, components and models, the account service, the AI
// service) goes through `perform`; no other file calls libcurl's easy
// interface.
//
// A request names its method, address, headers and body, and how it may
// travel: a proxy, a connect time-out, a total time-out, a stall time-out, a
// cap on the answer's size, and the job's cancel and pause flags. It ends in
// one of two ways:
//   - a Response: the final answer's status, headers and body, whatever the
//     status (a 404 is an answer, not a failure);
//   - a Failure: what went wrong (FailureKind) and libcurl's own text.
//
// Examples:
//
//   // A GET whose body is kept in memory, at most 1 MiB.
//   http::Request get{.url = "https://example.org/sums.txt", .max_body_bytes = 1 << 20};
//   auto answer = http::perform(get);
//   if (!answer) return std::unexpected("下载失败：" + answer.error().text);
//   if (!http::is_success(answer->status)) ...
//
//   // A JSON POST with a bearer token and a 20 s bound on the whole exchange;
//   // the answer is read as exactly one JSON value.
//   http::Request call{.url = base + "/api/login", .total_timeout = 20s};
//   call.headers.push_back({"Authorization", "Bearer " + token});
//   auto answer = http::perform_json(std::move(call), nlohmann::json{{"device", id}});
//   if (!answer) ... answer.error().kind == FailureKind::kNoAnswer: nothing arrived
//   auto value = http::parse_json_body(answer->body);  // std::expected<json, std::string>
//
//   // A download into a sink, stopped by the job's cancel, held by its pause,
//   // and broken off when no byte arrives for 15 minutes.
//   http::Request fetch{.url = url, .stall_timeout = 15min, .max_body_bytes = cap,
//                       .control = state.control(), .read_error_body = false};
//   fetch.on_body = [&](std::string_view piece) -> std::expected<void, std::string> { ... };
//
// A request is blocking and runs on the calling thread. To give up waiting
// for one (an AI request after the job was cancelled), run it on a thread
// that owns everything the request touches and let that thread finish on its
// own: its time-outs bound it, and a cancel flag it holds ends it early.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/job_control.hpp"

namespace korvinta::net::http {

// "korvinta/<major>.<minor>" of the application's version ("korvinta/0.1"):
// what requests send unless they say otherwise.
const std::string& default_user_agent();

enum class Method { kGet, kHead, kPost, kPut, kPatch, kDelete };

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// Called with each piece of a successful answer's body, in order. An error
// ends the request with FailureKind::kSink and that text.
using BodySink = std::function<std::expected<void, std::string>(std::string_view piece)>;

// The head of the final answer, as soon as it has arrived: its status and
// its Content-Length (when announced).
struct Head {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

struct Request {
  Method method = Method::kGet;
  std::string url;
  std::vector<Header> headers;
  // Sent with POST, PUT and PATCH, and with DELETE when not empty.
  std::string body;
  // Empty: no User-Agent header at all.
  std::string user_agent = default_user_agent();
  // The proxy for every scheme and every host: no NO_PROXY bypass. Nothing:
  // libcurl's own reading of the proxy environment variables.
  std::optional<std::string> proxy;
  std::chrono::milliseconds connect_timeout{20'000};
  // A bound on the whole exchange, from connecting to the body's last byte
  // (time spent paused counts); zero means none.
  std::chrono::milliseconds total_timeout{0};
  // The request is broken off when no byte of the answer arrives for this
  // long (time spent paused does not count); zero means never.
  std::chrono::milliseconds stall_timeout{0};
  bool follow_redirects = true;
  long max_redirects = 10;
  // The final answer's body may hold exactly this many bytes; one more (or
  // a larger announced Content-Length) ends the request with kTooLarge
  // before the body is read.
  std::uint64_t max_body_bytes = 16 << 20;
  // Checked while the request waits and between reads: a cancel ends it
  // with kCancelled (within a second, also while nothing arrives), a pause
  // holds the reading.
  common::JobControl control;
  // Whether the body of an answer outside 200–299 is read (into
  // Response::body, under the same cap, never into `on_body`). When false the
  // request ends with the head of such an answer and an empty body.
  bool read_error_body = true;
  // When set, a successful answer's body goes here instead of Response::body.
  BodySink on_body;
  // When set, called once with the final answer's head, before its body.
  std::function<void(const Head&)> on_head;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  std::string body;             // empty when `on_body` took it
  std::string url;              // the address that answered (after redirects)

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class FailureKind {
  kSetup,      // libcurl could not be set up or refused an option
  kNoAnswer,   // no answer arrived: address, name, connection, proxy, TLS, time-out, redirects
  kBroken,     // the answer's head arrived but its body broke off (also the total time-out)
  kStalled,    // nothing arrived for stall_timeout
  kTooLarge,   // the body (announced or received) is larger than max_body_bytes; `text` is too_large_text
  kSink,       // on_body refused a piece; `text` is its text
  kCancelled,  // the job was cancelled; `text` is kCancelledText
};

struct Failure {
  FailureKind kind = FailureKind::kNoAnswer;
  // libcurl's detailed description ("Failed to connect to 127.0.0.1 port 9
  // after 0 ms: Couldn't connect to server"), else its text for the code.
  std::string text;
  // libcurl's short text for its code ("Couldn't connect to server"); empty
  // when the failure is not libcurl's.
  std::string code_text;
  long status = 0;        // the final answer's status when its head arrived
  long proxy_status = 0;  // the proxy's answer to CONNECT (407: it wants credentials)
};

// Sends the request and waits for the whole answer.
std::expected<Response, Failure> perform(const Request& request);

// POSTs `body` written compactly (keys in nlohmann::json's sorted order),
// with "content-type: application/json".
std::expected<Response, Failure> perform_json(Request request, const nlohmann::json& body);

// The body as exactly one JSON value: only JSON's blanks may stand around it,
// and a member named twice in one object makes it unreadable. The error is
// the parser's text.
std::expected<nlohmann::json, std::string> parse_json_body(std::string_view body);

bool is_success(long status);

// Why an answer over the cap was not read, naming the cap in the largest
// unit that states it exactly: "响应超过 16 MiB 上限", "响应超过 5000 字节上限".
std::string too_large_text(std::uint64_t max_body_bytes);

// libcurl's detailed text when it wrote one, else its text for the code.
std::string describe_error(int curl_code, const char* error_buffer);

// The standard reason phrase of a status code ("Not Found"), or
// "<unknown status code>".
std::string_view reason_phrase(long status);

// "404 Not Found": the code, a blank and its reason phrase.
std::string status_line(long status);

}  // namespace korvinta::net::http

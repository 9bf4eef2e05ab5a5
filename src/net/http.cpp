#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "common/build_settings_values.hpp"
#include "common/json.hpp"
#include "common/memory.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace korvinta::net::http {

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kReadSize = 65'536;
constexpr std::string_view kStalledText = "Operation timed out: no data received";

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Why the transfer was stopped from one of our callbacks.
struct Stop {
  FailureKind kind;
  std::string text;
};

// The state of one request, shared with libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  Response response;
  // The head being read (also the heads of redirects that are followed).
  long head_status = 0;
  std::vector<Header> head_headers;
  std::optional<std::uint64_t> head_length;
  bool head_has_location = false;
  bool final_head = false;     // the final answer's head is complete
  bool ended_at_head = false;  // an error answer whose body is not wanted
  std::uint64_t received = 0;  // bytes of the final answer's body
  std::optional<Stop> stop;
  Clock::time_point last_data = Clock::now();
};

// Completes a head: interim (1xx) heads and redirects that will be followed
// are skipped; the final answer's head decides what happens to the body.
// Answers false to end the transfer.
bool finish_head(Transfer& t) {
  const Request& r = *t.request;
  if (t.head_status >= 100 && t.head_status <= 199) return true;
  if (r.follow_redirects && t.head_status >= 300 && t.head_status <= 399 && t.head_has_location) return true;
  t.final_head = true;
  t.response.status = t.head_status;
  t.response.headers = std::move(t.head_headers);
  t.head_headers.clear();
  if (is_success(t.head_status)) {
    if (t.head_length && *t.head_length > r.max_body_bytes) {
      t.stop = Stop{FailureKind::kTooLarge, too_large_text(r.max_body_bytes)};
      return false;
    }
    // One block of the announced size (within the cap), readied at once,
    // instead of a chain of ever larger copies: on a large answer those copies
    // and the fresh pages they touch one by one cost more than the transfer.
    if (t.head_length && !r.on_body) {
      t.response.body.reserve(static_cast<std::size_t>(*t.head_length));
      common::prepare_large_block(t.response.body.data(), t.response.body.capacity());
    }
  } else if (!r.read_error_body) {
    t.ended_at_head = true;
    return false;
  }
  if (r.on_head) r.on_head(Head{t.head_status, t.head_length});
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_data = Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.head_status = 0;
    t.head_headers.clear();
    t.head_length.reset();
    t.head_has_location = false;
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos)
      t.head_status = common::parse_integer<long>(line.substr(blank + 1, 3)).value_or(0);
    return n;
  }
  if (line.empty()) return finish_head(t) ? n : 0;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = common::trim_unicode(line.substr(colon + 1));
  if (common::ascii_iequals(name, "content-length")) t.head_length = common::parse_integer<std::uint64_t>(value);
  if (common::ascii_iequals(name, "location")) t.head_has_location = true;
  t.head_headers.push_back(Header{std::string(name), std::string(value)});
  return n;
}

// Makes room for `needed` bytes of a body whose length was not announced:
// doubling within the cap, each larger block readied at once before the
// bytes so far are copied into it (see prepare_large_block).
void grow_body(std::string& body, std::size_t needed, std::uint64_t cap) {
  std::string larger;
  larger.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(2 * body.capacity(), needed), cap)));
  common::prepare_large_block(larger.data(), larger.capacity());
  larger.append(body);
  body.swap(larger);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const Request& r = *t.request;
  if (!t.final_head) {
    // A body without a head of its own (HTTP/0.9): the answer is what came.
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    t.final_head = true;
    t.response.status = code;
  }
  const bool success = is_success(t.response.status);
  if (success && !wait_while_paused(r.control)) {
    t.stop = Stop{FailureKind::kCancelled, std::string(common::kCancelledText)};
    return 0;
  }
  t.last_data = Clock::now();
  t.received += n;
  if (t.received > r.max_body_bytes) {
    t.stop = Stop{FailureKind::kTooLarge, too_large_text(r.max_body_bytes)};
    return 0;
  }
  const std::string_view piece(data, n);
  if (success && r.on_body) {
    if (auto taken = r.on_body(piece); !taken) {
      t.stop = Stop{FailureKind::kSink, std::move(taken.error())};
      return 0;
    }
  } else {
    std::string& body = t.response.body;
    if (piece.size() > body.capacity() - body.size()) grow_body(body, body.size() + piece.size(), r.max_body_bytes);
    body.append(piece);
  }
  return n;
}

// Runs while the transfer waits, also when no byte arrives: a cancel or a
// stall ends it there.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const Request& r = *t.request;
  if (r.control.cancelled()) {
    t.stop = Stop{FailureKind::kCancelled, std::string(common::kCancelledText)};
    return 1;
  }
  const auto now = Clock::now();
  if (r.control.paused()) t.last_data = now;
  if (r.stall_timeout.count() > 0 && now - t.last_data > r.stall_timeout) {
    t.stop = Stop{FailureKind::kStalled, std::string(kStalledText)};
    return 1;
  }
  return 0;
}

Failure setup_failure(std::string text) { return Failure{FailureKind::kSetup, std::move(text), "", 0, 0}; }

// A cap in the largest whole unit that states it exactly: "16 MiB", "5000 字节".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  for (const auto& [unit, size] :
       {std::pair{"GiB", kKiB * kKiB * kKiB}, std::pair{"MiB", kKiB * kKiB}, std::pair{"KiB", kKiB}}) {
    if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + " " + unit;
  }
  return std::to_string(bytes) + " 字节";
}

}  // namespace

const std::string& default_user_agent() {
  // The major and minor version only: "korvinta/0.1".
  static const std::string agent = [] {
    const std::string_view version(build::kAppVersion);
    const size_t first = version.find('.');
    const size_t second = first == std::string_view::npos ? first : version.find('.', first + 1);
    return "korvinta/" + std::string(version.substr(0, second));
  }();
  return agent;
}

std::string too_large_text(std::uint64_t max_body_bytes) {
  // A blank between Latin letters and Chinese, none between Chinese characters.
  const std::string size = size_text(max_body_bytes);
  return "响应超过 " + size + (size.ends_with("字节") ? "" : " ") + "上限";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (common::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::expected<Response, Failure> perform(const Request& r) {
  if (r.control.cancelled())
    return std::unexpected(Failure{FailureKind::kCancelled, std::string(common::kCancelledText)});
  if (const CURLcode rc = global_init(); rc != CURLE_OK) return std::unexpected(setup_failure(curl_easy_strerror(rc)));
  std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
  if (!handle) return std::unexpected(setup_failure("curl_easy_init failed"));
  CURL* curl = handle.get();
  char errors[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListFree> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& h : r.headers) add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  // No "Expect: 100-continue" round trip before a larger body.
  add_header("Expect:");

  Transfer t;
  t.request = &r;
  t.curl = curl;

  CURLcode rc = CURLE_OK;
  auto set = [&rc, curl](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errors);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, r.url.c_str());
  if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  set(CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, r.max_redirects);
  if (r.proxy) {
    set(CURLOPT_PROXY, r.proxy->c_str());
    // An empty list: every host goes through the proxy, whatever NO_PROXY says.
    set(CURLOPT_NOPROXY, "");
  }
  // The proxy's own answer to CONNECT is not the answer: keep it from the
  // head callback (its status stays readable as the proxy status).
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTPHEADER, headers.get());
  switch (r.method) {
    case Method::kGet: set(CURLOPT_HTTPGET, 1L); break;
    case Method::kHead: set(CURLOPT_NOBODY, 1L); break;
    case Method::kPost: set(CURLOPT_POST, 1L); break;
    case Method::kPut: set(CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::kPatch: set(CURLOPT_CUSTOMREQUEST, "PATCH"); break;
    case Method::kDelete: set(CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }
  const bool sends_body = r.method == Method::kPost || r.method == Method::kPut || r.method == Method::kPatch ||
                          (r.method == Method::kDelete && !r.body.empty());
  if (sends_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, r.body.data());
  }
  set(CURLOPT_BUFFERSIZE, kReadSize);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
  set(CURLOPT_XFERINFODATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  if (rc != CURLE_OK) {
    return std::unexpected(Failure{FailureKind::kSetup, describe_error(rc, errors), curl_easy_strerror(rc)});
  }

  rc = curl_easy_perform(curl);

  const char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    t.response.url = effective;
  }
  if (t.stop) {
    return std::unexpected(Failure{t.stop->kind, std::move(t.stop->text), "", t.response.status, 0});
  }
  if (t.ended_at_head) return std::move(t.response);
  if (rc != CURLE_OK) {
    if (r.control.cancelled()) {
      return std::unexpected(Failure{FailureKind::kCancelled, std::string(common::kCancelledText)});
    }
    Failure failure;
    failure.kind = t.final_head ? FailureKind::kBroken : FailureKind::kNoAnswer;
    failure.text = describe_error(rc, errors);
    failure.code_text = curl_easy_strerror(rc);
    failure.status = t.response.status;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &failure.proxy_status);
    return std::unexpected(std::move(failure));
  }
  if (!t.final_head) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

std::expected<Response, Failure> perform_json(Request request, const nlohmann::json& body) {
  request.method = Method::kPost;
  try {
    request.body = body.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(setup_failure(e.what()));
  }
  request.headers.push_back(Header{"content-type", "application/json"});
  return perform(request);
}

std::expected<nlohmann::json, std::string> parse_json_body(std::string_view body) {
  // nlohmann's reader skips a byte-order mark; only JSON's blanks may stand
  // before the value.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("a byte-order mark before the value"));
  auto value = common::parse_json_strict(body);
  if (!value) return std::unexpected(std::move(value.error().text));
  return std::move(*value);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string describe_error(int curl_code, const char* error_buffer) {
  if (error_buffer != nullptr && error_buffer[0] != '\0') {
    std::string text(error_buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) return text;
  }
  return curl_easy_strerror(static_cast<CURLcode>(curl_code));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string status_line(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

}  // namespace korvinta::net::http

/*
 * Wraps libcurl easy handles and the settings shared by requests. CurlHandle::create runs
 * libcurl's process-wide set-up once, makes an easy handle and attaches an error buffer the handle
 * owns. configure then applies ClientOptions to that handle, and describe_error turns a failing
 * CURLcode plus that buffer into text. The handle is move-only and cleans up its easy handle when
 * destroyed. reason_phrase and status_line name HTTP statuses for messages.
 */
#include "common/http.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace korvinta::common::http {

namespace {

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // call_once lets concurrent first callers run curl_global_init once; the cached code makes every
  // later create fail the same way if that set-up failed.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// curl_easy_setopt is variadic, so T must be the type the option expects; numeric options are
// passed as long, hence 1L and the casts.
template <typename T>
CURLcode set(const CurlHandle& handle, CURLoption option, T value) {
  return curl_easy_setopt(handle.get(), option, value);
}

}  // namespace

std::expected<CurlHandle, std::string> CurlHandle::create() {
  if (const CURLcode rc = global_init(); rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("curl_easy_init failed"));
  // The buffer starts empty, so describe_error falls back to the code's text until libcurl writes
  // a message into it.
  auto errors = std::make_unique<char[]>(CURL_ERROR_SIZE);
  errors[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors.get());
  return CurlHandle(curl, std::move(errors));
}

// Moving a unique_ptr keeps the buffer's address, so the pointer libcurl holds through
// CURLOPT_ERRORBUFFER stays valid in the new handle.
CurlHandle::CurlHandle(CurlHandle&& other) noexcept
    : curl_(std::exchange(other.curl_, nullptr)), errors_(std::move(other.errors_)) {}

CurlHandle& CurlHandle::operator=(CurlHandle&& other) noexcept {
  if (this != &other) {
    // The old easy handle is cleaned up before its buffer is replaced, so libcurl never holds a
    // freed buffer.
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    curl_ = std::exchange(other.curl_, nullptr);
    errors_ = std::move(other.errors_);
  }
  return *this;
}

CurlHandle::~CurlHandle() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

std::expected<void, std::string> configure(const CurlHandle& handle, const ClientOptions& options) {
  // libcurl copies string options, so a local NUL-terminated copy of the agent suffices.
  const std::string agent(kUserAgent);
  CURLcode rc = CURLE_OK;
  // Only the first failing code is kept; later options are still set but cannot overwrite it.
  auto apply = [&rc](CURLcode next) {
    if (rc == CURLE_OK) rc = next;
  };
  // Stops libcurl from using signals, for example for DNS time-outs, which a program with several
  // threads needs.
  apply(set(handle, CURLOPT_NOSIGNAL, 1L));
  apply(set(handle, CURLOPT_USERAGENT, agent.c_str()));
  apply(set(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  apply(set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  apply(set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
  apply(set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())));
  apply(set(handle, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L));
  apply(set(handle, CURLOPT_MAXREDIRS, options.max_redirects));
  if (options.proxy) {
    apply(set(handle, CURLOPT_PROXY, options.proxy->c_str()));
    // An empty list: every host goes through the proxy, whatever NO_PROXY says.
    apply(set(handle, CURLOPT_NOPROXY, ""));
  }
  // The error buffer is not consulted here, so the text comes from the code alone.
  if (rc != CURLE_OK) return std::unexpected(describe_error(rc, nullptr));
  return {};
}

// "Could not resolve host: x\n" becomes "Could not resolve host: x"; a buffer holding only line
// breaks falls back to curl_easy_strerror.
std::string describe_error(CURLcode code, const char* error_buffer) {
  if (error_buffer != nullptr && error_buffer[0] != '\0') {
    std::string text(error_buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) return text;
  }
  return curl_easy_strerror(code);
}

// Codes not listed, such as 306 or 425, take the default.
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

// status_line(299) gives "299 <unknown status code>".
std::string status_line(long status) { return std::to_string(status) + " " + std::string(reason_phrase(status)); }

}  // namespace korvinta::common::http

// The one download routine of the back end: components, tools and models are
// fetched through it, into memory or into a file, under a size cap, with
// pause and cancel between reads, throttled progress and a SHA-256 check.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/job_control.hpp"
#include "net/http.hpp"

namespace korvinta::net {

struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // the announced Content-Length, when above zero
};

enum class DownloadFailureKind {
  kClient,       // the HTTP client could not be set up; `detail` is its text
  kRequest,      // no answer arrived (connection, TLS, time-out); `detail`
  kHttpStatus,   // the final answer's status is outside 200–299; `status`
  kTooLarge,     // announced or received size above the cap; `detail` names the cap
  kInterrupted,  // the body broke off, or stalled too long; `detail`
  kChecksum,     // the SHA-256 differs; `detail` names both sums
  kWrite,        // the file could not be written or moved into place; `detail`
};

struct DownloadFailure {
  DownloadFailureKind kind;
  std::string url;
  std::string detail;
  long status = 0;
};

// Turns a failure into the caller's Chinese text ("下载 yt-dlp 失败：HTTP 404 Not Found" …).
using DownloadFailureText = std::function<std::string(const DownloadFailure&)>;

struct DownloadRequest {
  std::vector<std::string> urls;  // tried in order until one succeeds
  // The proxy for every scheme and host; nothing: the environment's (libcurl's reading).
  std::optional<std::string> proxy;
  std::chrono::milliseconds connect_timeout{20'000};
  // A bound on each address's whole exchange, from connecting to the body's
  // last byte (time spent paused counts); zero means none.
  std::chrono::milliseconds total_timeout{0};
  std::uint64_t max_bytes = 0;  // exactly this many bytes are accepted, one more is refused
  // An aborted transfer when no byte arrives for this long (not counting
  // time spent paused).
  std::chrono::milliseconds stall_timeout{900'000};
  std::optional<std::string> sha256;  // lower-case hex; a mismatch fails the attempt
  // Empty: the body is answered in memory. Otherwise it is written through
  // an AtomicFileWriter (with `file_mode`) and renamed to `target` only after
  // it was received whole and its sum matched; a failure leaves nothing.
  std::filesystem::path target;
  unsigned file_mode = 0644;
  std::chrono::milliseconds progress_interval{250};
  // Called with the first chunk at once, then at most once per interval.
  std::function<void(const DownloadProgress&)> on_progress;
  std::function<void(std::string_view url)> on_attempt;  // before each address is tried
  DownloadFailureText failure_text;
  // Checked between reads: cancel answers kCancelledText (also while a
  // transfer stalls); pause holds the reading.
  common::JobControl control;
};

struct DownloadResult {
  std::string bytes;  // in memory mode only
  std::uint64_t size = 0;
  std::string sha256;  // of what was received
  std::string url;     // the address that succeeded
};

// Tries each address in turn; a cancellation ends at once with
// kCancelledText, any other failure moves on to the next address, and
// the last one's text is the answer when none succeeded.
std::expected<DownloadResult, std::string> download(const DownloadRequest& request);

// The sum listed for `file_name` in a sums file ("<hex>  <name>" or
// "<hex> *<name>" lines, as sha256sum writes them), lower-cased.
std::optional<std::string> find_listed_sha256(std::string_view sums_text, std::string_view file_name);

// The last path segment of a URL, without query or fragment ("yt-dlp_linux").
std::string url_file_name(std::string_view url);

}  // namespace korvinta::net

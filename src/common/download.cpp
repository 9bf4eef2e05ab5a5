/*
 * Fetches a file over HTTP with libcurl, trying each address of a DownloadRequest in turn until
 * one succeeds. Each attempt shares a Transfer with three callbacks: on_header tracks each head's
 * status and Content-Length, on_body checks, stores and hashes the data, and on_transfer_info
 * watches for cancel and stalls. A callback that stops the transfer sets a flag, which attempt()
 * reads afterwards to name the failure. Data goes to memory or to a "<target>.partial" file that
 * PartialFile removes unless the checksum matches and it is renamed over the target.
 */
#include "common/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/crypto.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"

namespace korvinta::common {

namespace {

using Clock = std::chrono::steady_clock;
// How long on_body sleeps between checks while paused, holding libcurl inside the callback.
constexpr std::chrono::milliseconds kPauseStep{150};
constexpr long kReadSize = 65'536;

std::string errno_text(int err) { return std::system_category().message(err); }

// A null flag counts as unset, so a request without cancel or pause controls needs none.
bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

// Owns the ".partial" file of one attempt; removes it unless committed.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { discard(); }

  // O_TRUNC empties a partial file left by an earlier attempt, and fchmod applies `mode` exactly,
  // since open's mode is masked by the umask and ignored for an existing file.
  std::expected<void, std::string> open(const std::filesystem::path& target, unsigned mode) {
    path_ = target;
    path_ += ".partial";
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd_) return std::unexpected(errno_text(errno));
    if (::fchmod(fd_.get(), mode) != 0) return std::unexpected(errno_text(errno));
    return {};
  }
  std::expected<void, std::string> write(const char* data, size_t size) {
    if (const int err = write_all(fd_.get(), std::string_view(data, size)); err != 0) {
      return std::unexpected(errno_text(err));
    }
    return {};
  }
  // Flushed before the rename; clearing path_ marks the file committed, so the destructor unlinks
  // nothing.
  std::expected<void, std::string> commit(const std::filesystem::path& target) {
    if (::fsync(fd_.get()) != 0) return std::unexpected(errno_text(errno));
    if (const int err = fd_.close(); err != 0) return std::unexpected(errno_text(err));
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
    path_.clear();
    return {};
  }
  void discard() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

// The state of one attempt, shared with libcurl's callbacks.
struct Transfer {
  const DownloadRequest* request = nullptr;
  CURL* curl = nullptr;
  PartialFile* file = nullptr;
  std::string bytes;
  Sha256 hash;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  long head_status = 0;                      // of the latest head
  std::optional<std::uint64_t> head_length;  // its Content-Length
  bool cancelled = false;
  bool too_large = false;
  bool bad_status = false;
  bool stalled = false;
  std::optional<std::string> write_error;
  // Set at construction, so the stall clock runs from the start of the attempt, before any byte
  // arrives.
  Clock::time_point last_data = Clock::now();
  std::optional<Clock::time_point> last_progress;

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Reads the heads as they arrive (also a proxy's CONNECT answer and the
// answers of redirects): the status and the Content-Length of each, so an
// oversized body is refused before any of it is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new head and resets what the previous one said: in "HTTP/1.1 404 Not
  // Found" the three characters after the first space read as 404, and anything unparsable reads
  // as 0.
  if (line.starts_with("HTTP/")) {
    t.head_status = 0;
    t.head_length.reset();
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      t.head_status = parse_integer<long>(line.substr(blank + 1, 3)).value_or(0);
    }
    return n;
  }
  // The blank line ends a head. Only a successful head that announces more than max_bytes aborts,
  // so a redirect's or proxy's head with a large length does not.
  if (line.empty()) {
    if (is_success(t.head_status) && t.head_length && *t.head_length > t.request->max_bytes) {
      t.too_large = true;
      return 0;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "content-length")) {
    t.head_length = parse_integer<std::uint64_t>(trim_unicode(line.substr(colon + 1)));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const DownloadRequest& r = *t.request;
  // Returning fewer bytes than given makes libcurl abort; the flag set before each such return
  // tells attempt() why.
  if (!is_success(t.head_status)) {
    // The body of an error answer is not wanted.
    t.bad_status = true;
    return 0;
  }
  if (t.head_length && *t.head_length > 0) t.total = t.head_length;
  while (is_set(r.paused) && !is_set(r.cancel_requested)) std::this_thread::sleep_for(kPauseStep);
  if (is_set(r.cancel_requested)) {
    t.cancelled = true;
    return 0;
  }
  t.last_data = Clock::now();
  t.received += n;
  // Counted before storing, so no byte past max_bytes is written: with max_bytes 100 and 60
  // already received, a 50-byte piece makes 110 and aborts.
  if (t.received > r.max_bytes) {
    t.too_large = true;
    return 0;
  }
  if (t.file != nullptr) {
    if (auto written = t.file->write(data, n); !written) {
      t.write_error = written.error();
      return 0;
    }
  } else {
    t.bytes.append(data, n);
  }
  t.hash.update(std::string_view(data, n));
  const auto now = Clock::now();
  if (r.on_progress && (!t.last_progress || now - *t.last_progress >= r.progress_interval)) {
    t.last_progress = now;
    r.on_progress(DownloadProgress{t.received, t.total});
  }
  return n;
}

// Runs while the transfer waits, also when no byte arrives: a cancel or a
// stall ends it there.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const DownloadRequest& r = *t.request;
  if (is_set(r.cancel_requested)) {
    t.cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  // A pause keeps moving last_data, so paused time does not count toward the stall timeout.
  if (is_set(r.paused)) t.last_data = now;
  if (now - t.last_data > r.stall_timeout) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

std::string fail_text(const DownloadRequest& r, DownloadFailure failure) {
  if (r.failure_text) return r.failure_text(failure);
  return failure.detail.empty() ? std::to_string(failure.status) : failure.detail;
}

struct AttemptError {
  bool cancelled = false;
  std::string text;
};

std::expected<DownloadResult, AttemptError> attempt(const DownloadRequest& r, const std::string& url) {
  auto failure = [&](DownloadFailureKind kind, std::string detail, long status = 0) {
    return std::unexpected(AttemptError{false, fail_text(r, DownloadFailure{kind, url, std::move(detail), status})});
  };
  auto handle = http::CurlHandle::create();
  if (!handle) return failure(DownloadFailureKind::kClient, handle.error());
  // A copy, so the caller's options stay as given, with this attempt's total timeout set to zero.
  http::ClientOptions options = r.client;
  options.total_timeout = std::chrono::milliseconds(0);
  if (auto configured = http::configure(*handle, options); !configured) {
    return failure(DownloadFailureKind::kClient, configured.error());
  }
  PartialFile file;
  Transfer t;
  t.request = &r;
  t.curl = handle->get();
  if (!r.target.empty()) {
    if (auto opened = file.open(r.target, r.file_mode); !opened) {
      return failure(DownloadFailureKind::kWrite, opened.error());
    }
    t.file = &file;
  }
  CURL* curl = handle->get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadSize);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // libcurl calls on_transfer_info only with progress enabled; without it, cancel and stalls would
  // go unseen while no data flows.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = curl_easy_perform(curl);

  // A callback's abort also shows up as an error rc, so the flags are checked first to name the
  // real cause. Cancel comes first and is marked apart, so that download() stops trying other
  // addresses.
  if (t.cancelled || is_set(r.cancel_requested)) {
    return std::unexpected(AttemptError{true, std::string(kDownloadCancelledText)});
  }
  if (t.too_large) return failure(DownloadFailureKind::kTooLarge, "");
  if (t.write_error) return failure(DownloadFailureKind::kWrite, *t.write_error);
  // A non-2xx final status fails even when libcurl succeeded, as with an error answer whose empty
  // body never reached on_body.
  if (t.bad_status || (rc == CURLE_OK && !is_success(t.status()))) {
    return failure(DownloadFailureKind::kHttpStatus, "", t.status());
  }
  if (t.stalled) return failure(DownloadFailureKind::kInterrupted, "Operation timed out: no data received");
  if (rc != CURLE_OK) {
    // A failure after a successful head or some data counts as interrupted; one before that counts
    // as the request failing.
    const bool body_started = t.received > 0 || is_success(t.status());
    const auto kind = body_started ? DownloadFailureKind::kInterrupted : DownloadFailureKind::kRequest;
    return failure(kind, http::describe_error(rc, handle->error_buffer()));
  }
  DownloadResult result;
  result.size = t.received;
  result.sha256 = t.hash.finish_hex();
  result.url = url;
  // Checked before the commit, so a mismatched download does not replace the target, and
  // PartialFile's destructor removes it on return.
  if (r.sha256 && result.sha256 != *r.sha256) {
    return failure(DownloadFailureKind::kChecksum, "SHA-256 " + result.sha256 + " ≠ " + *r.sha256);
  }
  if (!r.target.empty()) {
    if (auto committed = file.commit(r.target); !committed) {
      return failure(DownloadFailureKind::kWrite, committed.error());
    }
  } else {
    result.bytes = std::move(t.bytes);
  }
  return result;
}

}  // namespace

std::expected<DownloadResult, std::string> download(const DownloadRequest& request) {
  // The answer when `urls` is empty; each failed attempt replaces it, so the last address's error
  // is returned.
  std::string last_error = fail_text(request, DownloadFailure{DownloadFailureKind::kRequest, "", "no address", 0});
  for (const auto& url : request.urls) {
    if (is_set(request.cancel_requested)) return std::unexpected(std::string(kDownloadCancelledText));
    if (request.on_attempt) request.on_attempt(url);
    auto result = attempt(request, url);
    if (result) return std::move(*result);
    if (result.error().cancelled) return std::unexpected(std::move(result.error().text));
    last_error = std::move(result.error().text);
  }
  return std::unexpected(std::move(last_error));
}

// Scans lines of the form "<64 hex digits> <name>", where a '*' or a second space may come before
// the name and a leading "./" is dropped: "<digits> *./tool.tar.xz" matches "tool.tar.xz". The
// first line naming the file decides, giving its digits lower-cased, or nothing when any digit is
// not hexadecimal.
std::optional<std::string> find_listed_sha256(std::string_view sums_text, std::string_view file_name) {
  size_t pos = 0;
  while (pos < sums_text.size()) {
    size_t end = sums_text.find('\n', pos);
    if (end == std::string_view::npos) end = sums_text.size();
    std::string_view line = sums_text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // 64 digits, a space and at least one name character make 66, so a shorter line cannot match.
    if (line.size() < 66) continue;
    const std::string_view sum = line.substr(0, 64);
    if (line[64] != ' ') continue;
    std::string_view name = line.substr(65);
    if (!name.empty() && (name[0] == '*' || name[0] == ' ')) name.remove_prefix(1);
    if (name.starts_with("./")) name.remove_prefix(2);
    if (name != file_name) continue;
    std::string lower;
    for (const char c : sum) {
      const char l = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
      if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return std::nullopt;
      lower.push_back(l);
    }
    return lower;
  }
  return std::nullopt;
}

std::string url_file_name(std::string_view url) {
  // Drops the query or fragment, then keeps what follows the last slash: "a/b/file.zip?x=1" gives
  // "file.zip", text with no slash comes back whole, and a trailing slash gives an empty name.
  const size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace korvinta::common

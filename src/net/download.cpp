#include "net/download.hpp"

#include "common/crypto.hpp"
#include "common/lines.hpp"
#include "files/atomic_file.hpp"

namespace korvinta::net {

namespace {

using Clock = std::chrono::steady_clock;

std::string fail_text(const DownloadRequest& r, DownloadFailure failure) {
  if (r.failure_text) return r.failure_text(failure);
  return failure.detail.empty() ? std::to_string(failure.status) : failure.detail;
}

struct AttemptError {
  bool cancelled = false;
  std::string text;
};

DownloadFailureKind failure_kind(http::FailureKind kind) {
  switch (kind) {
    case http::FailureKind::kSetup: return DownloadFailureKind::kClient;
    case http::FailureKind::kNoAnswer: return DownloadFailureKind::kRequest;
    case http::FailureKind::kBroken:
    case http::FailureKind::kStalled: return DownloadFailureKind::kInterrupted;
    case http::FailureKind::kTooLarge: return DownloadFailureKind::kTooLarge;
    case http::FailureKind::kSink:
    case http::FailureKind::kCancelled: break;
  }
  return DownloadFailureKind::kWrite;
}

std::expected<DownloadResult, AttemptError> attempt(const DownloadRequest& r, const std::string& url) {
  auto failure = [&](DownloadFailureKind kind, std::string detail, long status = 0) {
    return std::unexpected(AttemptError{false, fail_text(r, DownloadFailure{kind, url, std::move(detail), status})});
  };
  std::optional<files::AtomicFileWriter> file;
  if (!r.target.empty()) {
    auto created = files::AtomicFileWriter::create(r.target, {.mode = r.file_mode});
    if (!created) return failure(DownloadFailureKind::kWrite, created.error());
    file.emplace(std::move(*created));
  }
  std::string bytes;
  common::Sha256 hash;
  DownloadProgress progress;
  std::optional<Clock::time_point> last_progress;

  http::Request request{.url = url,
                        .proxy = r.proxy,
                        .connect_timeout = r.connect_timeout,
                        .total_timeout = r.total_timeout,
                        .stall_timeout = r.stall_timeout,
                        .max_body_bytes = r.max_bytes,
                        .control = r.control,
                        .read_error_body = false};
  request.on_head = [&progress](const http::Head& head) {
    if (head.content_length && *head.content_length > 0) progress.total = head.content_length;
  };
  request.on_body = [&](std::string_view piece) -> std::expected<void, std::string> {
    if (file) {
      if (auto written = file->write(piece); !written) return written;
    } else {
      bytes.append(piece);
    }
    hash.update(piece);
    progress.received += piece.size();
    const auto now = Clock::now();
    if (r.on_progress && (!last_progress || now - *last_progress >= r.progress_interval)) {
      last_progress = now;
      r.on_progress(progress);
    }
    return {};
  };
  auto answer = http::perform(request);
  if (!answer) {
    const http::Failure& f = answer.error();
    if (f.kind == http::FailureKind::kCancelled) return std::unexpected(AttemptError{true, f.text});
    return failure(failure_kind(f.kind), f.text);
  }
  if (!http::is_success(answer->status)) return failure(DownloadFailureKind::kHttpStatus, "", answer->status);

  DownloadResult result;
  result.size = progress.received;
  result.sha256 = hash.finish_hex();
  result.url = url;
  if (r.sha256 && result.sha256 != *r.sha256) {
    return failure(DownloadFailureKind::kChecksum, "SHA-256 " + result.sha256 + " ≠ " + *r.sha256);
  }
  if (file) {
    if (auto committed = file->commit(); !committed) return failure(DownloadFailureKind::kWrite, committed.error());
  } else {
    result.bytes = std::move(bytes);
  }
  return result;
}

}  // namespace

std::expected<DownloadResult, std::string> download(const DownloadRequest& request) {
  std::string last_error = fail_text(request, DownloadFailure{DownloadFailureKind::kRequest, "", "no address", 0});
  for (const auto& url : request.urls) {
    if (request.control.cancelled()) return std::unexpected(std::string(common::kCancelledText));
    if (request.on_attempt) request.on_attempt(url);
    auto result = attempt(request, url);
    if (result) return std::move(*result);
    if (result.error().cancelled) return std::unexpected(std::move(result.error().text));
    last_error = std::move(result.error().text);
  }
  return std::unexpected(std::move(last_error));
}

std::optional<std::string> find_listed_sha256(std::string_view sums_text, std::string_view file_name) {
  for (const std::string_view line : common::lines(sums_text, common::CarriageReturn::kDroppedAtLineEnd)) {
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
  const size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace korvinta::net

#include "subtitle/file_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <vector>

#include "common/crypto.hpp"
#include "common/unique_fd.hpp"

namespace korvinta::subtitle {
namespace fs = std::filesystem;

namespace {

// More paths than a user edits in one run.
constexpr std::size_t kRememberedFiles = 256;
// The readings kept for the saves of edits: the page edits one file at a
// time (and may undo back to the file it had before a tidy); the newest
// reading is always kept.
constexpr std::size_t kReadingsWeight = 64 * 1024 * 1024;
constexpr std::size_t kReadBuffer = 64 * 1024;

std::string memory_key(const fs::path& path) { return path.lexically_normal().native(); }

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The whole content of the file `path` names, or the error number.
std::expected<std::string, int> read_whole(const fs::path& path, std::uint64_t expected_size) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(expected_size));
  std::vector<char> buffer(kReadBuffer);
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // Grown past what was seen: other bytes, whatever follows.
    if (bytes.size() > expected_size) return bytes;
  }
}

}  // namespace

SubtitleFingerprint subtitle_fingerprint(const fs::path& path, std::string_view bytes) {
  return {is_link(path), bytes.size(), common::sha256_hex(bytes)};
}

OutsideChange outside_change(const SubtitleFingerprint& seen, const fs::path& path) {
  struct stat link_st {};
  if (::lstat(path.c_str(), &link_st) != 0) return OutsideChange::kDeleted;
  if (S_ISLNK(link_st.st_mode) && !seen.link) return OutsideChange::kReplacedByLink;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OutsideChange::kDeleted;  // a link that leads nowhere now
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != seen.size) return OutsideChange::kChanged;
  const auto bytes = read_whole(path, seen.size);
  if (!bytes || common::sha256_hex(*bytes) != seen.sha256) return OutsideChange::kChanged;
  return OutsideChange::kNone;
}

void SubtitleFileMemory::remember(const fs::path& path, SeenSubtitle seen) {
  const std::string key = memory_key(path);
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  entries_.emplace_back(key, std::move(seen));
  if (entries_.size() > kRememberedFiles) entries_.pop_front();
  // The oldest readings make room for the newest.
  std::size_t weight = 0;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->second.reading) continue;
    weight += it->second.reading->weight();
    if (weight > kReadingsWeight && it != entries_.rbegin()) it->second.reading.reset();
  }
}

std::uint64_t SubtitleFileMemory::next_reading_id() {
  std::lock_guard lock(mutex_);
  return ++readings_;
}

SubtitleReading::SubtitleReading(std::uint64_t id, std::string bytes, std::string text, SubtitleFormat format,
                                 std::size_t mark)
    : id_(id), bytes_(std::move(bytes)), text_(std::move(text)), format_(std::move(format)), mark_(mark) {}

const SubtitleReading::Lines& SubtitleReading::lines() const {
  std::call_once(found_, [this] {
    lines_.layout = srt_layout(text_);
    auto starts = byte_line_starts(std::string_view(bytes_).substr(mark_), format_.encoding);
    // The decoders read every line end as one: where the bytes' lines are
    // not the text's (a converter that took a line end into a character),
    // no line keeps its bytes.
    if (starts.size() == lines_.layout.lines.size() + 1) lines_.starts = std::move(starts);
  });
  return lines_;
}

const SrtLayout& SubtitleReading::layout() const { return lines().layout; }

std::optional<std::string> SubtitleReading::bytes_with(std::span<const RewritePiece> pieces) const {
  const Lines& found = lines();
  if (!found.starts) return std::nullopt;
  const std::string_view body = std::string_view(bytes_).substr(mark_);
  auto written = pieces_bytes(body, *found.starts, pieces, format_.encoding);
  if (!written) return std::nullopt;
  written->insert(0, bytes_, 0, mark_);
  // What follows the last whole code unit stays last, where it cannot shift
  // what a save writes.
  written->append(body.substr(found.starts->back()));
  return written;
}

std::optional<SeenSubtitle> SubtitleFileMemory::recall(const fs::path& path) const {
  const std::string key = memory_key(path);
  std::lock_guard lock(mutex_);
  const auto it = std::ranges::find(entries_, key, &std::pair<std::string, SeenSubtitle>::first);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace korvinta::subtitle

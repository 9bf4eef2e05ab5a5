/*
 * Wraps a libarchive read handle over an in-memory buffer and walks it entry by entry: open() sets
 * the handle up, next() yields each header, and read_data() or read_all() pull the current entry's
 * data through read_rest(), which does all the counting. The reader keeps running tallies across
 * entries (headers seen, bytes handed to sinks, bytes unpacked in all), plus the current entry's
 * announced size and whether its data is unfinished. That is why the caps in ArchiveLimits hold
 * over the whole archive and not per call. The order is next() first, then, if wanted, a read of
 * that entry's data.
 */
#include "common/archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>

namespace korvinta::common {

namespace {

// Size of the stack buffer each archive_read_data call fills; the unpacked tally can pass a cap by
// at most one such block before the check after the read refuses.
constexpr std::size_t kBlock = 65'536;

// Prefers libarchive's UTF-8 form of a name and falls back to the form as stored; null only when
// both are null.
const char* either(const char* utf8, const char* native) { return utf8 != nullptr ? utf8 : native; }

}  // namespace

void ArchiveReader::Free::operator()(archive* a) const { archive_read_free(a); }

ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

std::expected<ArchiveReader, ArchiveError> ArchiveReader::open(std::string_view bytes, ArchiveLimits limits,
                                                               JobControl control) {
  // Wrapped before anything can fail, so every early return frees the handle.
  std::unique_ptr<archive, Free> reader(archive_read_new());
  if (!reader) return std::unexpected(ArchiveError{ArchiveErrorKind::kOpen, "out of memory"});
  archive* a = reader.get();
  archive_read_support_format_zip(a);
  archive_read_support_format_tar(a);
  archive_read_support_filter_xz(a);
  archive_read_support_filter_gzip(a);
  // Built before opening so that a failed open can report libarchive's text through error(), which
  // reads it from the held handle.
  ArchiveReader result(std::move(reader), limits, control);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected(result.error(ArchiveErrorKind::kOpen));
  }
  return result;
}

ArchiveError ArchiveReader::error(ArchiveErrorKind kind) const {
  const char* text = archive_error_string(reader_.get());
  // A null text from libarchive becomes an empty detail.
  return ArchiveError{kind, text != nullptr ? text : ""};
}

std::expected<std::optional<ArchiveEntry>, ArchiveError> ArchiveReader::next() {
  // libarchive would pass over the rest unseen: uncounted, and deaf to a
  // cancel for as long as it takes to unpack.
  const bool counted = limits_.max_unpacked_bytes != std::numeric_limits<std::uint64_t>::max() ||
                       control_.cancel != nullptr || control_.pause != nullptr;
  // Draining here makes a passed-over entry count against max_unpacked_bytes and hear pause and
  // cancel; without caps or controls, libarchive's own header read skips the data.
  if (data_left_ && counted) {
    if (auto passed = read_rest(nullptr); !passed) return std::unexpected(std::move(passed.error()));
  }
  archive_entry* header = nullptr;
  const int status = archive_read_next_header(reader_.get(), &header);
  if (status == ARCHIVE_EOF) return std::nullopt;
  // Warnings pass; only a status below ARCHIVE_WARN is refused.
  if (status < ARCHIVE_WARN) return std::unexpected(error(ArchiveErrorKind::kHeader));
  // Counted before the header is examined, so every entry type counts: with max_entries 3, the
  // fourth header fails.
  if (++entries_ > limits_.max_entries) return std::unexpected(ArchiveError{ArchiveErrorKind::kTooManyEntries, ""});
  ArchiveEntry entry;
  if (const char* path = either(archive_entry_pathname_utf8(header), archive_entry_pathname(header))) {
    entry.path = path;
  }
  switch (archive_entry_filetype(header)) {
    case AE_IFREG: entry.type = ArchiveEntryType::kFile; break;
    case AE_IFLNK: entry.type = ArchiveEntryType::kSymlink; break;
    default: entry.type = ArchiveEntryType::kOther; break;
  }
  // Only a non-symlink is checked for a hard-link target, and one found turns the entry into
  // kHardlink.
  if (entry.type == ArchiveEntryType::kSymlink) {
    if (const char* target = either(archive_entry_symlink_utf8(header), archive_entry_symlink(header))) {
      entry.link_target = target;
    }
  } else if (const char* target = either(archive_entry_hardlink_utf8(header), archive_entry_hardlink(header))) {
    entry.type = ArchiveEntryType::kHardlink;
    entry.link_target = target;
  }
  // An unset or negative size leaves entry.size empty, and read_rest then has no announced size to
  // refuse on.
  if (archive_entry_size_is_set(header) && archive_entry_size(header) >= 0) {
    entry.size = static_cast<std::uint64_t>(archive_entry_size(header));
  }
  // Reset for each entry, so read_rest judges the new one and the next call to next() knows its
  // data is still unread.
  announced_ = entry.size;
  data_left_ = true;
  return entry;
}

std::expected<void, ArchiveError> ArchiveReader::read_rest(const ArchiveSink* sink) {
  const ArchiveError too_large{ArchiveErrorKind::kTooLarge, ""};
  // An entry that says it is larger than what is left is refused unread.
  if (announced_ && *announced_ > limits_.max_unpacked_bytes - unpacked_) return std::unexpected(too_large);
  // The per-entry and sink-total caps apply only when data is handed on; an entry passed over
  // counts against max_unpacked_bytes alone. Example: with max_entry_bytes 1000, an announced 1500
  // is refused here unread.
  if (sink != nullptr && announced_ &&
      (*announced_ > limits_.max_entry_bytes || *announced_ > limits_.max_total_bytes - total_)) {
    return std::unexpected(too_large);
  }
  std::array<char, kBlock> block;
  std::uint64_t entry_bytes = 0;
  while (true) {
    // Checked before each block, so a pause holds the read and a cancel ends it between blocks,
    // also while passing an entry over.
    if (!wait_while_paused(control_)) return std::unexpected(ArchiveError{ArchiveErrorKind::kCancelled, ""});
    const la_ssize_t n = archive_read_data(reader_.get(), block.data(), block.size());
    if (n < 0) return std::unexpected(error(ArchiveErrorKind::kData));
    // Zero bytes ends this entry's data; only then does next() stop draining it.
    if (n == 0) {
      data_left_ = false;
      return {};
    }
    const auto size = static_cast<std::uint64_t>(n);
    unpacked_ += size;
    // Counted after the read, so an entry with no announced size, or one larger than it announced,
    // is still stopped.
    if (unpacked_ > limits_.max_unpacked_bytes) return std::unexpected(too_large);
    if (sink == nullptr) continue;
    entry_bytes += size;
    total_ += size;
    // Checked before the sink sees the block, so a sink never receives bytes past a cap.
    if (entry_bytes > limits_.max_entry_bytes || total_ > limits_.max_total_bytes) return std::unexpected(too_large);
    if (auto taken = (*sink)(std::string_view(block.data(), static_cast<std::size_t>(n))); !taken) {
      return std::unexpected(ArchiveError{ArchiveErrorKind::kSink, std::move(taken.error())});
    }
  }
}

std::expected<void, ArchiveError> ArchiveReader::read_data(const ArchiveSink& sink) { return read_rest(&sink); }

std::expected<std::string, ArchiveError> ArchiveReader::read_all() {
  std::string content;
  // The caps given at open() bound how large this string grows, as far as they are set.
  auto read = read_data([&content](std::string_view piece) -> std::expected<void, std::string> {
    content.append(piece);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return content;
}

}  // namespace korvinta::common

// The one archive reader of the back end (libarchive): ZIP and tar, plain,
// gzip or xz, held in memory, read entry by entry under caps on the number
// of entries and on the bytes unpacked, so that a small archive can never
// inflate past what the caller allows, and under the job's controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/job_control.hpp"

struct archive;

namespace korvinta::common {

struct ArchiveLimits {
  std::size_t max_entries = 100'000;  // headers read, of every type
  std::uint64_t max_entry_bytes = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_total_bytes = std::numeric_limits<std::uint64_t>::max();  // over every entry read
  // Over every entry's data, the entries passed over included: unpacking a
  // skipped entry costs as much as reading it.
  std::uint64_t max_unpacked_bytes = std::numeric_limits<std::uint64_t>::max();
};

enum class ArchiveErrorKind {
  kOpen,            // not an archive libarchive reads
  kHeader,          // an entry's header is unreadable
  kTooManyEntries,  // more than max_entries
  kData,            // an entry's data is unreadable
  kTooLarge,        // an entry (announced or read) or the total is over its cap
  kSink,            // the caller's sink refused a piece
  kCancelled,       // the job was cancelled
};

struct ArchiveError {
  ArchiveErrorKind kind;
  // libarchive's text (empty when it gave none), or the sink's text.
  std::string detail;
};

// A hard link (a tar entry that names an earlier entry instead of holding
// data) is told apart from a file, which would otherwise read as empty.
enum class ArchiveEntryType { kFile, kSymlink, kHardlink, kOther };

struct ArchiveEntry {
  std::string path;  // as stored (UTF-8 where the archive says so)
  ArchiveEntryType type = ArchiveEntryType::kOther;
  std::optional<std::uint64_t> size;  // announced by the header
  std::string link_target;            // for a link: as stored (a hard link names an entry from the top)
};

using ArchiveSink = std::function<std::expected<void, std::string>(std::string_view piece)>;

class ArchiveReader {
 public:
  // Reads from `bytes`, which must outlive the reader. With a control, every
  // block read first waits while the job is paused and stops when it is
  // cancelled, the data of the entries passed over included.
  static std::expected<ArchiveReader, ArchiveError> open(std::string_view bytes, ArchiveLimits limits = {},
                                                         JobControl control = {});
  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  // The next entry's header, or nothing after the last one. What the caller
  // left unread of the current entry is unpacked first (and counted) when
  // there is a cap on the unpacked bytes or a control.
  std::expected<std::optional<ArchiveEntry>, ArchiveError> next();
  // The current entry's data, in pieces, under the caps.
  std::expected<void, ArchiveError> read_data(const ArchiveSink& sink);
  // The current entry's data whole, under the caps.
  std::expected<std::string, ArchiveError> read_all();

 private:
  struct Free {
    void operator()(archive* a) const;
  };
  ArchiveReader(std::unique_ptr<archive, Free> reader, ArchiveLimits limits, JobControl control)
      : reader_(std::move(reader)), limits_(limits), control_(control) {}
  ArchiveError error(ArchiveErrorKind kind) const;
  // The rest of the current entry's data, to `sink` (or nowhere when it is
  // passed over), under the caps.
  std::expected<void, ArchiveError> read_rest(const ArchiveSink* sink);

  std::unique_ptr<archive, Free> reader_;
  ArchiveLimits limits_;
  JobControl control_;
  std::size_t entries_ = 0;
  std::uint64_t total_ = 0;                 // handed to sinks
  std::uint64_t unpacked_ = 0;              // unpacked, whether handed on or passed over
  std::optional<std::uint64_t> announced_;  // the current entry's size
  bool data_left_ = false;                  // the current entry's data is not read to its end
};

}  // namespace korvinta::common

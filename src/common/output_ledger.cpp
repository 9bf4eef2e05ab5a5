#include "common/output_ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "common/atomic_file.hpp"
#include "common/lines.hpp"
#include "common/percent.hpp"
#include "common/system_error.hpp"
#include "common/unique_fd.hpp"

namespace korvinta::common {
namespace fs = std::filesystem;
namespace {

bool needs_escape(unsigned char c) { return c == '%' || c < 0x20 || c == 0x7F; }

std::string escape_path(std::string_view bytes) {
  return percent_encode(bytes, [](unsigned char c) { return !needs_escape(c); });
}

// Nothing for a byte written raw that the ledger would have escaped, which
// no ledger of ours holds.
std::optional<std::string> unescape_path(std::string_view text) {
  if (std::ranges::any_of(text, [](unsigned char c) { return c != '%' && needs_escape(c); })) return std::nullopt;
  return percent_decode(text, PercentNul::kKeep);
}

// The next blank-separated word of `rest`, taken off it.
std::string_view take_word(std::string_view& rest) {
  const std::size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
  return word;
}

template <typename Number>
bool read_number(std::string_view word, Number& value) {
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && ec == std::errc() && end == word.data() + word.size();
}

// "<boot id> <pid> <start time>" of a process, taken off `rest`.
bool read_process(std::string_view& rest, LedgerOwner& process) {
  process.boot_id = std::string(take_word(rest));
  return !process.boot_id.empty() && read_number(take_word(rest), process.pid) &&
         read_number(take_word(rest), process.start_time);
}

std::optional<LedgerEntry> parse_line(std::string_view line) {
  LedgerEntry entry;
  const std::string_view kind = take_word(line);
  if (kind == "child") {
    entry.kind = LedgerKind::kChild;
    if (!read_process(line, entry.owner)) return std::nullopt;
    entry.child.boot_id = entry.owner.boot_id;
    if (!read_number(take_word(line), entry.child.pid) || !read_number(line, entry.child.start_time)) {
      return std::nullopt;
    }
    return entry;
  }
  if (kind == "file") {
    entry.kind = LedgerKind::kFile;
  } else if (kind == "folder") {
    entry.kind = LedgerKind::kFolder;
  } else {
    return std::nullopt;
  }
  if (!read_number(take_word(line), entry.device) || !read_number(take_word(line), entry.inode)) return std::nullopt;
  if (!read_process(line, entry.owner)) return std::nullopt;
  auto path = unescape_path(line);
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  entry.path = std::move(*path);
  return entry;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string format_process(const LedgerOwner& process) {
  return process.boot_id + " " + std::to_string(process.pid) + " " + std::to_string(process.start_time);
}

std::string format_line(const LedgerEntry& e) {
  if (e.kind == LedgerKind::kChild) {
    return "child " + format_process(e.owner) + " " + std::to_string(e.child.pid) + " " +
           std::to_string(e.child.start_time) + "\n";
  }
  return (e.kind == LedgerKind::kFile ? "file " : "folder ") + std::to_string(e.device) + " " +
         std::to_string(e.inode) + " " + format_process(e.owner) + " " + escape_path(e.path.native()) + "\n";
}

// The ledger as far as it is read: its text up to the cap, cut after its
// last whole line there (a line cut short could read as an entry of
// another path), and the file, open, when there is more beyond.
struct LedgerRead {
  std::string text;
  UniqueFd rest;           // set when the file goes on past `text`
  std::uint64_t size = 0;  // the file's
};

LedgerRead read_ledger(const fs::path& file) {
  LedgerRead read;
  // O_NONBLOCK: a FIFO put in the file's place must not hang the read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return read;
  read.size = static_cast<std::uint64_t>(st.st_size);
  read.text.resize(std::min<std::uint64_t>(read.size, kMaxLedgerBytes));
  std::size_t have = 0;
  while (have < read.text.size()) {
    const ssize_t n = ::read(fd.get(), read.text.data() + have, read.text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  read.text.resize(have);
  if (read.size > have) {
    const std::size_t last_line = read.text.rfind('\n');
    read.text.resize(last_line == std::string::npos ? 0 : last_line + 1);
    read.rest = std::move(fd);
    std::fprintf(stderr, "%s: %llu bytes; only the entries of the first %zu were read, the rest is kept unread\n",
                 file.c_str(), static_cast<unsigned long long>(read.size), read.text.size());
  }
  return read;
}

// Writes `text`, then what was left unread of the ledger as it was, in
// place of the ledger.
std::expected<void, std::string> write_ledger(const fs::path& file, std::string_view text, const LedgerRead& read) {
  auto writer = AtomicFileWriter::create(file, {.mode = 0600});
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto written = writer->write(text); !written) return written;
  if (read.rest) {
    char block[65536];
    auto offset = static_cast<off_t>(read.text.size());
    for (;;) {
      const ssize_t n = ::pread(read.rest.get(), block, sizeof block, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(system_error_text(errno));
      if (n == 0) break;
      if (auto written = writer->write(std::string_view(block, static_cast<std::size_t>(n))); !written) return written;
      offset += n;
    }
  }
  return writer->commit();
}

}  // namespace

std::string format_ledger(std::span<const LedgerEntry> entries) {
  std::string out;
  for (const auto& e : entries) out += format_line(e);
  return out;
}

std::vector<LedgerEntry> parse_ledger(std::string_view text) {
  std::vector<LedgerEntry> entries;
  for (const std::string_view line : lines(text)) {
    if (auto entry = parse_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

bool is_temporary_name(std::string_view name, LedgerKind kind) {
  if (!name.starts_with(kTemporaryPrefix) || name.size() < kTemporaryPrefix.size() + kTemporaryRandomPart) return false;
  const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandomPart);
  if (!std::ranges::all_of(random, is_alnum)) return false;
  const std::string_view rest = name.substr(kTemporaryPrefix.size() + kTemporaryRandomPart);
  if (kind == LedgerKind::kFolder) return rest.empty();
  return rest.empty() || (rest.size() > 1 && rest[0] == '.' && rest.find('/') == std::string_view::npos);
}

std::expected<void, std::string> OutputLedger::update(
    const std::function<bool(std::vector<LedgerEntry>&)>& change) const {
  const fs::path lock_path = fs::path(file_.native() + ".lock");
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(system_error_text(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
  const LedgerRead read = read_ledger(file_);
  std::vector<LedgerEntry> entries = parse_ledger(read.text);
  if (!change(entries)) return {};
  if (entries.empty() && !read.rest) {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error_text(errno));
    return {};
  }
  const std::string text = format_ledger(entries);
  // Striking off only ever shrinks it; what grows it must still fit.
  const std::uint64_t size = read.size - read.text.size() + text.size();
  if (size > kMaxLedgerBytes && text.size() > read.text.size()) return std::unexpected(system_error_text(EFBIG));
  return write_ledger(file_, text, read);
}

std::expected<void, std::string> OutputLedger::record(LedgerKind kind, const fs::path& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  LedgerEntry entry{kind, absolute, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    self_};
  return update([&](std::vector<LedgerEntry>& entries) {
    entries.push_back(entry);
    return true;
  });
}

void OutputLedger::strike(const fs::path& path) const {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return;
  (void)update([&](std::vector<LedgerEntry>& entries) {
    return std::erase_if(entries, [&](const LedgerEntry& e) { return e.owner == self_ && e.path == absolute; }) > 0;
  });
}

std::expected<void, std::string> OutputLedger::record_child(std::uint32_t pid, std::uint64_t start_time) const {
  const LedgerEntry entry{.kind = LedgerKind::kChild, .owner = self_, .child = {self_.boot_id, pid, start_time}};
  return update([&](std::vector<LedgerEntry>& entries) {
    entries.push_back(entry);
    return true;
  });
}

void OutputLedger::strike_child(std::uint32_t pid, std::uint64_t start_time) const {
  const LedgerEntry entry{.kind = LedgerKind::kChild, .owner = self_, .child = {self_.boot_id, pid, start_time}};
  (void)update([&](std::vector<LedgerEntry>& entries) { return std::erase(entries, entry) > 0; });
}

std::expected<fs::path, std::string> OutputLedger::own_folder(const fs::path& parent) const {
  std::error_code ec;
  const fs::path where = fs::absolute(parent, ec);
  if (ec) return std::unexpected(ec.message());
  std::expected<fs::path, std::string> found = std::unexpected(std::string());
  bool made = false;
  auto updated = update([&](std::vector<LedgerEntry>& entries) {
    // Ours and still the folder that was made: a folder someone removed, or
    // put something else in the place of, is struck off and made anew.
    const auto mine = [&](const LedgerEntry& e) {
      return e.kind == LedgerKind::kFolder && e.owner == self_ && e.path.parent_path() == where;
    };
    const std::size_t before = entries.size();
    std::erase_if(entries, [&](const LedgerEntry& e) {
      if (!mine(e)) return false;
      struct stat st {};
      if (::lstat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
          static_cast<std::uint64_t>(st.st_dev) == e.device && static_cast<std::uint64_t>(st.st_ino) == e.inode) {
        found = e.path;
        return false;
      }
      return true;
    });
    if (found) return entries.size() != before;
    std::string pattern = (where / (std::string(kTemporaryPrefix) + "XXXXXX")).native();
    struct stat st {};
    if (::mkdtemp(pattern.data()) == nullptr || ::lstat(pattern.c_str(), &st) != 0) {
      found = std::unexpected(system_error_text(errno));
      return entries.size() != before;
    }
    entries.push_back({LedgerKind::kFolder, pattern, static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino), self_});
    found = fs::path(pattern);
    made = true;
    return true;
  });
  if (!updated) {
    // Not written down, so nothing would ever clear it: it goes now.
    if (made) ::rmdir(found->c_str());
    return std::unexpected(std::move(updated.error()));
  }
  return found;
}

std::vector<LedgerEntry> OutputLedger::entries() const {
  std::vector<LedgerEntry> all;
  (void)update([&](std::vector<LedgerEntry>& entries) {
    all = entries;
    return false;
  });
  return all;
}

void OutputLedger::strike_entries(std::span<const LedgerEntry> done) const {
  if (done.empty()) return;
  // By their lines: thousands of entries are struck off at once at a start.
  std::unordered_set<std::string> lines;
  for (const auto& e : done) lines.insert(format_line(e));
  (void)update([&](std::vector<LedgerEntry>& entries) {
    return std::erase_if(entries, [&](const LedgerEntry& e) { return lines.contains(format_line(e)); }) > 0;
  });
}

}  // namespace korvinta::common

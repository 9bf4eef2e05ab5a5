#include "files/output_ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "common/lines.hpp"
#include "common/percent.hpp"
#include "common/system_error.hpp"
#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "files/atomic_file.hpp"

namespace korvinta::files {
namespace fs = std::filesystem;
namespace {

// No entry's line is longer (a path of 4096 bytes, each written %XX, and
// the words before it): a longer line is not an entry, however it ends.
constexpr std::size_t kMaxLineBytes = 16 << 10;

bool needs_escape(unsigned char c) { return c == '%' || c < 0x20 || c == 0x7F; }

std::string escape_path(std::string_view bytes) {
  return common::percent_encode(bytes, [](unsigned char c) { return !needs_escape(c); });
}

// Nothing for a byte written raw that the ledger would have escaped, which
// no ledger of ours holds.
std::optional<std::string> unescape_path(std::string_view text) {
  if (std::ranges::any_of(text, [](unsigned char c) { return c != '%' && needs_escape(c); })) return std::nullopt;
  return common::percent_decode(text, common::PercentNul::kKeep);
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

bool read_path(std::string_view text, fs::path& path) {
  auto bytes = unescape_path(text);
  if (!bytes || bytes->empty() || (*bytes)[0] != '/') return false;
  path = std::move(*bytes);
  return true;
}

// ---- the lines of earlier ledgers ----

// "<boot id> <pid> <start time>" of a process, taken off `rest`.
bool read_process(std::string_view& rest, LedgerOwner& process) {
  process.boot_id = std::string(take_word(rest));
  return !process.boot_id.empty() && read_number(take_word(rest), process.pid) &&
         read_number(take_word(rest), process.start_time);
}

std::optional<LedgerEntry> parse_first_form(std::string_view kind, std::string_view line) {
  LedgerEntry entry;
  if (kind == "child") {
    entry.kind = LedgerKind::kChild;
    if (!read_process(line, entry.owner)) return std::nullopt;
    entry.child.boot_id = entry.owner.boot_id;
    if (!read_number(take_word(line), entry.child.pid) || !read_number(line, entry.child.start_time)) {
      return std::nullopt;
    }
    return entry;
  }
  entry.kind = kind == "file" ? LedgerKind::kFile : LedgerKind::kFolder;
  if (!read_number(take_word(line), entry.device) || !read_number(take_word(line), entry.inode)) return std::nullopt;
  if (!read_process(line, entry.owner) || !read_path(line, entry.path)) return std::nullopt;
  return entry;
}

// ---- the lines of this ledger ----

// The value of `key=` at the front of `rest`, taken off it with its blank.
bool take_value(std::string_view& rest, std::string_view key, std::string_view& value) {
  const std::string_view word = take_word(rest);
  if (word.size() <= key.size() || !word.starts_with(key) || word[key.size()] != '=') return false;
  value = word.substr(key.size() + 1);
  return true;
}

template <typename Number>
bool take_number(std::string_view& rest, std::string_view key, Number& value) {
  std::string_view word;
  return take_value(rest, key, word) && read_number(word, value);
}

std::optional<LedgerEntry> parse_second_form(std::string_view line) {
  LedgerEntry entry;
  const std::string_view kind = take_word(line);
  if (kind == "file") {
    entry.kind = LedgerKind::kFile;
  } else if (kind == "folder") {
    entry.kind = LedgerKind::kFolder;
  } else if (kind == "child") {
    entry.kind = LedgerKind::kChild;
  } else {
    return std::nullopt;
  }
  std::string_view machine;
  std::string_view boot;
  LedgerOwner& owner = entry.owner;
  if (!take_value(line, "machine", machine) || !take_number(line, "ns", owner.pid_namespace) ||
      !take_value(line, "boot", boot) || !take_number(line, "pid", owner.pid) ||
      !take_number(line, "start", owner.start_time) || !take_number(line, "at", entry.recorded_at)) {
    return std::nullopt;
  }
  owner.machine = machine == "-" ? std::string() : std::string(machine);
  owner.boot_id = std::string(boot);
  if (entry.kind == LedgerKind::kChild) {
    entry.child = {owner.boot_id, 0, 0, owner.machine, owner.pid_namespace};
    if (!take_number(line, "child", entry.child.pid) || !take_number(line, "child-start", entry.child.start_time) ||
        !line.empty()) {
      return std::nullopt;
    }
    return entry;
  }
  constexpr std::string_view kPath = "path=";
  std::string_view mount;
  if (!take_number(line, "dev", entry.device) || !take_number(line, "ino", entry.inode) ||
      !take_value(line, "mnt", mount) || !line.starts_with(kPath) ||
      !read_path(line.substr(kPath.size()), entry.path)) {
    return std::nullopt;
  }
  entry.mount = mount == "-" ? std::string() : std::string(mount);
  return entry;
}

std::optional<LedgerEntry> parse_line(std::string_view line) {
  if (line.size() > kMaxLineBytes) return std::nullopt;
  const std::string_view kind = take_word(line);
  if (kind == "v2") return parse_second_form(line);
  if (kind == "file" || kind == "folder" || kind == "child") return parse_first_form(kind, line);
  return std::nullopt;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string format_line(const LedgerEntry& e) {
  const LedgerOwner& o = e.owner;
  const char* kind = e.kind == LedgerKind::kChild ? "child" : e.kind == LedgerKind::kFile ? "file" : "folder";
  std::string line = std::string("v2 ") + kind + " machine=" + (o.machine.empty() ? "-" : o.machine) +
                     " ns=" + std::to_string(o.pid_namespace) + " boot=" + o.boot_id + " pid=" + std::to_string(o.pid) +
                     " start=" + std::to_string(o.start_time) + " at=" + std::to_string(e.recorded_at);
  if (e.kind == LedgerKind::kChild) {
    line += " child=" + std::to_string(e.child.pid) + " child-start=" + std::to_string(e.child.start_time);
  } else {
    line += " dev=" + std::to_string(e.device) + " ino=" + std::to_string(e.inode) +
            " mnt=" + (e.mount.empty() ? "-" : e.mount) + " path=" + escape_path(e.path.native());
  }
  return line + "\n";
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- the file ----

// The ledger as far as it is read: its text up to the cap, cut after its
// last whole line there (a line cut short could read as an entry of
// another path), and the file, open, when there is more beyond.
struct LedgerRead {
  std::string text;
  common::UniqueFd rest;   // set when the file goes on past `text`
  std::uint64_t size = 0;  // the file's
};

LedgerRead read_ledger(const fs::path& file) {
  LedgerRead read;
  // O_NONBLOCK: a FIFO put in the file's place must not hang the read.
  common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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

// Hands every line of the part of the ledger left unread to `line`, in
// blocks: a line longer than any entry is passed over whole, never held.
std::expected<void, int> for_each_unread_line(const LedgerRead& read,
                                              const std::function<void(std::string_view)>& line) {
  if (!read.rest) return {};
  std::string pending;
  bool overlong = false;
  char block[65536];
  auto offset = static_cast<off_t>(read.text.size());
  for (;;) {
    const ssize_t n = ::pread(read.rest.get(), block, sizeof block, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    offset += n;
    std::string_view chunk(block, static_cast<std::size_t>(n));
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
      if (!overlong && pending.size() + end <= kMaxLineBytes) {
        pending.append(chunk.substr(0, end));
        line(pending);
      }
      pending.clear();
      overlong = false;
    }
    if (overlong || pending.size() + chunk.size() > kMaxLineBytes) {
      pending.clear();
      overlong = true;
    } else {
      pending.append(chunk);
    }
  }
  if (!overlong && !pending.empty()) line(pending);
  return {};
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
      if (n < 0) return std::unexpected(common::system_error_text(errno));
      if (n == 0) break;
      if (auto written = writer->write(std::string_view(block, static_cast<std::size_t>(n))); !written) return written;
      offset += n;
    }
  }
  return writer->commit();
}

// Appends the entries of a full ledger (what reads of it: the entries read
// and every line beyond that reads) to the older ledger. An append cut short
// by a crash leaves a last line that does not read; the next one starts on
// a line of its own.
std::expected<void, std::string> append_to_older(const fs::path& older, const std::vector<LedgerEntry>& entries,
                                                 const LedgerRead& read) {
  std::string text = format_ledger(entries);
  auto rest = for_each_unread_line(read, [&](std::string_view line) {
    if (auto entry = parse_line(line)) text += format_line(*entry);
  });
  if (!rest) return std::unexpected(common::system_error_text(rest.error()));
  if (text.empty()) return {};
  common::UniqueFd fd(::open(older.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected(common::system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(common::system_error_text(EINVAL));
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) last = '\0';
  if (last != '\n') text.insert(0, "\n");
  if (const int err = common::write_all(fd.get(), text); err != 0)
    return std::unexpected(common::system_error_text(err));
  if (::fsync(fd.get()) != 0) return std::unexpected(common::system_error_text(errno));
  return {};
}

// Writes `entries` back to `file`, the lock held: the file goes when no
// entry is left and nothing of it lay beyond what was read.
std::expected<void, std::string> change_file(const fs::path& file, const LedgerRead& read,
                                             std::vector<LedgerEntry>& entries) {
  if (entries.empty() && !read.rest) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(common::system_error_text(errno));
    return {};
  }
  return write_ledger(file, format_ledger(entries), read);
}

// The ledger's lock, held while it lives: every change reads and writes the
// whole file under it.
class LedgerLock {
 public:
  static std::expected<LedgerLock, std::string> take(const fs::path& ledger) {
    const fs::path lock_path = fs::path(ledger.native() + ".lock");
    common::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return std::unexpected(common::system_error_text(errno));
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(common::system_error_text(errno));
    }
    return LedgerLock(std::move(lock));
  }

 private:
  explicit LedgerLock(common::UniqueFd fd) : fd_(std::move(fd)) {}
  common::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

std::string format_ledger(std::span<const LedgerEntry> entries) {
  std::string out;
  for (const auto& e : entries) out += format_line(e);
  return out;
}

std::vector<LedgerEntry> parse_ledger(std::string_view text) {
  std::vector<LedgerEntry> entries;
  for (const std::string_view line : common::lines(text)) {
    if (auto entry = parse_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string mount_of(const fs::path& path) {
  // Not in every libc's headers yet; a kernel without them leaves them out
  // of the answer's mask.
  constexpr unsigned kMountId = 0x1000;        // STATX_MNT_ID (Linux 5.8)
  constexpr unsigned kUniqueMountId = 0x4000;  // STATX_MNT_ID_UNIQUE (Linux 6.8)
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kMountId | kUniqueMountId, &stx) != 0) return {};
  if ((stx.stx_mask & kUniqueMountId) != 0) return "u" + std::to_string(stx.stx_mnt_id);
  if ((stx.stx_mask & kMountId) != 0) return "m" + std::to_string(stx.stx_mnt_id);
  return {};
}

bool is_temporary_name(std::string_view name, LedgerKind kind) {
  if (!name.starts_with(kTemporaryPrefix) || name.size() < kTemporaryPrefix.size() + kTemporaryRandomPart) return false;
  const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandomPart);
  if (!std::ranges::all_of(random, is_alnum)) return false;
  const std::string_view rest = name.substr(kTemporaryPrefix.size() + kTemporaryRandomPart);
  if (kind == LedgerKind::kFolder) return rest.empty();
  return rest.empty() || (rest.size() > 1 && rest[0] == '.' && rest.find('/') == std::string_view::npos);
}

std::expected<void, std::string> OutputLedger::update(const Change& change, bool may_grow) const {
  auto lock = LedgerLock::take(file_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  LedgerRead read = read_ledger(file_);
  std::vector<LedgerEntry> entries = parse_ledger(read.text);
  if (may_grow && read.size + kLedgerRoom > kMaxLedgerBytes) {
    // Full, or one long line that is no entry: its entries move to the
    // older ledger, where the next start finds them, and a new one begins.
    if (auto moved = append_to_older(older_file(), entries, read); !moved) return moved;
    std::fprintf(stderr, "%s: full (%llu bytes); its entries moved to %s\n", file_.c_str(),
                 static_cast<unsigned long long>(read.size), older_file().c_str());
    read = LedgerRead{};
    entries.clear();
  }
  if (!change(entries)) return {};
  return change_file(file_, read, entries);
}

void OutputLedger::update_both(const Change& change) const {
  auto lock = LedgerLock::take(file_);
  if (!lock) return;
  for (const fs::path& file : {file_, older_file()}) {
    const LedgerRead read = read_ledger(file);
    std::vector<LedgerEntry> entries = parse_ledger(read.text);
    if (change(entries)) (void)change_file(file, read, entries);
  }
}

std::expected<void, std::string> OutputLedger::record(LedgerKind kind, const fs::path& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(common::system_error_text(errno));
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  const LedgerEntry entry{kind,
                          absolute,
                          static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          self_,
                          {},
                          seconds_now(),
                          mount_of(absolute)};
  return update(
      [&](std::vector<LedgerEntry>& entries) {
        entries.push_back(entry);
        return true;
      },
      true);
}

void OutputLedger::strike(const fs::path& path) const {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return;
  update_both([&](std::vector<LedgerEntry>& entries) {
    return std::erase_if(entries, [&](const LedgerEntry& e) { return e.owner == self_ && e.path == absolute; }) > 0;
  });
}

std::expected<void, std::string> OutputLedger::record_child(std::uint32_t pid, std::uint64_t start_time) const {
  const LedgerEntry entry{.kind = LedgerKind::kChild,
                          .owner = self_,
                          .child = {self_.boot_id, pid, start_time, self_.machine, self_.pid_namespace},
                          .recorded_at = seconds_now()};
  return update(
      [&](std::vector<LedgerEntry>& entries) {
        entries.push_back(entry);
        return true;
      },
      true);
}

void OutputLedger::strike_child(std::uint32_t pid, std::uint64_t start_time) const {
  update_both([&](std::vector<LedgerEntry>& entries) {
    return std::erase_if(entries, [&](const LedgerEntry& e) {
             return e.kind == LedgerKind::kChild && e.owner == self_ && e.child.pid == pid &&
                    e.child.start_time == start_time;
           }) > 0;
  });
}

std::expected<fs::path, std::string> OutputLedger::own_folder(const fs::path& parent) const {
  std::error_code ec;
  const fs::path where = fs::absolute(parent, ec);
  if (ec) return std::unexpected(ec.message());
  std::expected<fs::path, std::string> found = std::unexpected(std::string());
  bool made = false;
  auto updated = update(
      [&](std::vector<LedgerEntry>& entries) {
        // Ours and still the folder that was made: a folder someone removed,
        // or put something else in the place of, is struck off and made anew.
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
          found = std::unexpected(common::system_error_text(errno));
          return entries.size() != before;
        }
        entries.push_back({LedgerKind::kFolder,
                           pattern,
                           static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino),
                           self_,
                           {},
                           seconds_now(),
                           mount_of(pattern)});
        found = fs::path(pattern);
        made = true;
        return true;
      },
      true);
  if (!updated) {
    // Not written down, so nothing would ever clear it: it goes now.
    if (made) ::rmdir(found->c_str());
    return std::unexpected(std::move(updated.error()));
  }
  return found;
}

std::vector<LedgerEntry> OutputLedger::entries() const {
  std::vector<LedgerEntry> all;
  update_both([&](std::vector<LedgerEntry>& entries) {
    all.insert(all.end(), entries.begin(), entries.end());
    return false;
  });
  return all;
}

void OutputLedger::strike_entries(std::span<const LedgerEntry> done) const {
  if (done.empty()) return;
  // By their lines: thousands of entries are struck off at once at a start.
  std::unordered_set<std::string> lines;
  for (const auto& e : done) lines.insert(format_line(e));
  update_both([&](std::vector<LedgerEntry>& entries) {
    return std::erase_if(entries, [&](const LedgerEntry& e) { return lines.contains(format_line(e)); }) > 0;
  });
}

}  // namespace korvinta::files

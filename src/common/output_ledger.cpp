#include "common/output_ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "common/atomic_file.hpp"
#include "common/read_file.hpp"
#include "common/system_error.hpp"
#include "common/unique_fd.hpp"

namespace korvinta::common {
namespace fs = std::filesystem;
namespace {

// Thousands of entries: far more than crashed runs ever leave.
constexpr std::size_t kMaxLedgerBytes = 1 << 20;
constexpr std::string_view kPrefix = ".kv-";
constexpr std::size_t kRandomPart = 6;

bool needs_escape(unsigned char c) { return c == '%' || c < 0x20 || c == 0x7F; }

std::string escape_path(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::optional<std::string> unescape_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (needs_escape(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (ec != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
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

std::optional<LedgerEntry> parse_line(std::string_view line) {
  LedgerEntry entry;
  const std::string_view kind = take_word(line);
  if (kind == "file") {
    entry.kind = LedgerKind::kFile;
  } else if (kind == "folder") {
    entry.kind = LedgerKind::kFolder;
  } else {
    return std::nullopt;
  }
  if (!read_number(take_word(line), entry.device) || !read_number(take_word(line), entry.inode)) return std::nullopt;
  entry.owner.boot_id = std::string(take_word(line));
  if (entry.owner.boot_id.empty()) return std::nullopt;
  if (!read_number(take_word(line), entry.owner.pid) || !read_number(take_word(line), entry.owner.start_time)) {
    return std::nullopt;
  }
  auto path = unescape_path(line);
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  entry.path = std::move(*path);
  return entry;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string format_ledger(std::span<const LedgerEntry> entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.kind == LedgerKind::kFile ? "file " : "folder ";
    out += std::to_string(e.device) + " " + std::to_string(e.inode) + " " + e.owner.boot_id + " " +
           std::to_string(e.owner.pid) + " " + std::to_string(e.owner.start_time) + " ";
    out += escape_path(e.path.native());
    out += '\n';
  }
  return out;
}

std::vector<LedgerEntry> parse_ledger(std::string_view text) {
  std::vector<LedgerEntry> entries;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (auto entry = parse_line(text.substr(0, newline))) entries.push_back(std::move(*entry));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return entries;
}

bool is_temporary_name(std::string_view name, LedgerKind kind) {
  if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + kRandomPart) return false;
  const std::string_view random = name.substr(kPrefix.size(), kRandomPart);
  if (!std::ranges::all_of(random, is_alnum)) return false;
  const std::string_view rest = name.substr(kPrefix.size() + kRandomPart);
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
  std::vector<LedgerEntry> entries = parse_ledger(read_small_file(file_, kMaxLedgerBytes).value_or(""));
  if (!change(entries)) return {};
  if (entries.empty()) {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error_text(errno));
    return {};
  }
  return write_file_atomic(file_, format_ledger(entries), {.mode = 0600});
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

std::vector<LedgerEntry> OutputLedger::entries() const {
  std::vector<LedgerEntry> all;
  (void)update([&](std::vector<LedgerEntry>& entries) {
    all = entries;
    return false;
  });
  return all;
}

void OutputLedger::strike_entries(std::span<const LedgerEntry> done) const {
  (void)update([&](std::vector<LedgerEntry>& entries) {
    return std::erase_if(entries, [&](const LedgerEntry& e) { return std::ranges::find(done, e) != done.end(); }) > 0;
  });
}

}  // namespace korvinta::common

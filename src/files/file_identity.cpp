/*
 * Turns stat results into FileIdentity values, finds the file a write to a name would replace, and
 * converts identities to the hex text the page keeps and back. parse_identity_text accepts only
 * the shape identity_text writes.
 */
#include "files/file_identity.hpp"

#include <fmt/format.h>

#include <charconv>
#include <climits>

namespace korvinta::files {

// The time is whole nanoseconds: 2 s and 5 ns give 2000000005.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{
      .device = static_cast<std::uint64_t>(st.st_dev),
      .inode = static_cast<std::uint64_t>(st.st_ino),
      .size = static_cast<std::uint64_t>(st.st_size),
      .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
  };
}

std::optional<FileIdentity> replaceable_file(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  struct stat st {};
  // stat follows links, so a link to a regular file yields that file's identity.
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return identity_of(st);
  }
  // Reached only when stat failed: a link that leads nowhere is named by the link itself.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return identity_of(st);
  return std::nullopt;
}

std::string identity_text(const FileIdentity& identity) {
  const bool before_epoch = identity.mtime_ns < 0;
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN does not overflow. A time of -16
  // ends the text in "--10": the separator, then the sign.
  const std::uint64_t time =
      before_epoch ? 0 - static_cast<std::uint64_t>(identity.mtime_ns) : static_cast<std::uint64_t>(identity.mtime_ns);
  return fmt::format("{:x}-{:x}-{:x}-{}{:x}", identity.device, identity.inode, identity.size, before_epoch ? "-" : "",
                     time);
}

std::optional<FileIdentity> parse_identity_text(std::string_view text) {
  std::uint64_t parts[4] = {};
  bool negative = false;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '-') return std::nullopt;
      ++at;
    }
    // Only the fourth part may carry a sign.
    if (i == 3 && at < text.size() && text[at] == '-') {
      negative = true;
      ++at;
    }
    // Lower-case digits only, as identity_text writes them: one file, one text.
    const std::size_t start = at;
    while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || (text[at] >= 'a' && text[at] <= 'f'))) ++at;
    if (at == start) return std::nullopt;
    // More than 16 hex digits overflow a 64-bit part and are rejected here.
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, parts[i], 16);
    if (error != std::errc() || end != text.data() + at) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  constexpr std::uint64_t kLargestTime = static_cast<std::uint64_t>(INT64_MAX);
  // A negative time may reach INT64_MAX + 1, so INT64_MIN still parses back.
  if (parts[3] > kLargestTime + (negative ? 1 : 0)) return std::nullopt;
  const std::int64_t time = negative ? static_cast<std::int64_t>(0 - parts[3]) : static_cast<std::int64_t>(parts[3]);
  return FileIdentity{.device = parts[0], .inode = parts[1], .size = parts[2], .mtime_ns = time};
}

}  // namespace korvinta::files

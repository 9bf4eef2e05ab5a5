#include "common/read_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/memory.hpp"
#include "common/system_error.hpp"
#include "common/unique_fd.hpp"

namespace korvinta::common {
namespace {

// The least room of the first read: a file of the proc file system tells a
// size of 0 and is read whole in one call this large.
constexpr std::size_t kFirstRead = 16384;

}  // namespace

std::expected<std::string, FileReadError> read_capped_file(const std::filesystem::path& path,
                                                           std::uintmax_t max_bytes) {
  const auto fail = [](FileReadError::Kind kind, int error = 0) { return std::unexpected(FileReadError{kind, error}); };
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(FileReadError::Kind::kNotAFile);
  }
  // O_NONBLOCK: a FIFO swapped in after the check must not hang the read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(FileReadError::Kind::kUnreadable, errno);
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(FileReadError::Kind::kNotAFile);
  // Too large already by its size: refused without reading a byte.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return fail(FileReadError::Kind::kTooLarge);
  // Read straight into the answer, never zero-filled first; one byte more
  // than the size tells a file that grew since the look at its size.
  const auto limit = static_cast<std::size_t>(max_bytes + 1);
  std::size_t room = std::min(limit, std::max(static_cast<std::size_t>(st.st_size) + 1, kFirstRead));
  std::string bytes;
  bytes.reserve(room);
  prepare_large_block(bytes.data(), bytes.capacity());
  std::size_t used = 0;
  while (used < limit) {
    if (used == room) room = std::min(limit, 2 * room);
    ssize_t n = 0;
    int read_errno = 0;
    bytes.resize_and_overwrite(room, [&](char* data, std::size_t) {
      n = ::read(fd.get(), data + used, room - used);
      read_errno = errno;
      return used + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (read_errno == EINTR) continue;
      return fail(FileReadError::Kind::kUnreadable, read_errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (bytes.size() > max_bytes) return fail(FileReadError::Kind::kTooLarge);
  return bytes;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = read_capped_file(path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_user_file(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                                       std::string_view label) {
  auto bytes = read_capped_file(path, max_bytes);
  if (!bytes) {
    const FileReadError& failure = bytes.error();
    if (failure.kind == FileReadError::Kind::kTooLarge) return std::unexpected(fmt::format("{}文件过大", label));
    if (failure.kind == FileReadError::Kind::kUnreadable) {
      return std::unexpected(fmt::format("无法读取{}：{}", label, system_error_text(failure.error)));
    }
    return std::unexpected(fmt::format("找不到{}文件", label));
  }
  if (bytes->empty()) return std::unexpected(fmt::format("{}文件是空的", label));
  return std::move(*bytes);
}

}  // namespace korvinta::common

#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/unique_fd.hpp"

namespace korvinta::common {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   AtomicWriteOptions options) {
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (raw < 0) return std::unexpected(errno_text(errno));
  UniqueFd fd(raw);
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(pattern.c_str());
    return std::unexpected(errno_text(err));
  };
  if (::fchmod(fd.get(), options.mode) != 0) return fail(errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close(); err != 0) return fail(err);
  if (::rename(pattern.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace korvinta::common

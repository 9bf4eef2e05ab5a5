/*
 * Writes a whole file through a temporary sibling and a rename, so the target is either the old
 * file or the complete new one. Every failure after the temporary exists unlinks it before
 * returning the system's error text.
 */
#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/unique_fd.hpp"
#include "common/write_all.hpp"

namespace korvinta::common {

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   AtomicWriteOptions options) {
  // A bare file name means the current folder; the temporary shares the target's folder so the
  // rename stays within one file system.
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (raw < 0) return std::unexpected(errno_text(errno));
  UniqueFd fd(raw);
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(pattern.c_str());
    return std::unexpected(errno_text(err));
  };
  // mkostemp creates the file with mode 0600; fchmod sets the requested mode before any byte
  // lands.
  if (::fchmod(fd.get(), options.mode) != 0) return fail(errno);
  if (const int err = write_all(fd.get(), bytes); err != 0) return fail(err);
  // Flushed and closed before the rename, so the rename happens only after the data is on disk.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close(); err != 0) return fail(err);
  if (::rename(pattern.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace korvinta::common

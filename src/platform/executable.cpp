/*
 * Decides whether a path names a program the user may pick. check_executable stats the path,
 * following links, and requires a regular file with an execute bit that access() also accepts for
 * this process. It then reads up to four bytes and hands them to has_program_magic. A failed stat
 * maps to kMissing; every later failure maps to kNotExecutable.
 */
#include "platform/executable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvinta::platform {

bool has_program_magic(std::string_view first_bytes) {
  return first_bytes.starts_with(
             "\x7f"
             "ELF") ||
         first_bytes.starts_with("#!");
}

ExecutableCheck check_executable(const std::filesystem::path& path) {
  struct stat st {};
  // A NUL ends the name the system would look at: the text names no program.
  if (path.native().find('\0') != std::string::npos) return ExecutableCheck::kMissing;
  // An empty path, a folder or any other non-regular file counts as missing, not as not
  // executable.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ExecutableCheck::kMissing;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || ::access(path.c_str(), X_OK) != 0) {
    return ExecutableCheck::kNotExecutable;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return ExecutableCheck::kNotExecutable;
  char head[4];
  size_t got = 0;
  // Reads cut short by a signal are retried, and end of file stops the loop, so a short file is
  // judged by what it holds: a two-byte "#!" file still passes.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return has_program_magic(std::string_view(head, got)) ? ExecutableCheck::kExecutable
                                                        : ExecutableCheck::kNotExecutable;
}

}  // namespace korvinta::platform

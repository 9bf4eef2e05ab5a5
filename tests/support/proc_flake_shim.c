/* A library preloaded into the tests (LD_PRELOAD) that makes reads of
 * /proc/<pid>/cmdline fail now and then with ESRCH, as the kernel answers a
 * read of a process that exits meanwhile. On a busy machine such a read fails
 * about once in thousands of walks of /proc; here it fails one time in
 * KORVINTA_PROC_FLAKE_ONE_IN (3 when unset, 0 turns it off), so a reader that
 * does not take a vanished process in its stride fails every run instead.
 *
 * The descriptors opened on such a file are remembered (open, openat, fopen
 * and their other spellings) until they are closed; a read, pread or readv on
 * one of them fails at random. Any other descriptor is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "preload_real.h"

#define PROC_SUPER_MAGIC 0x9fa0
#define TRACKED_FDS 65536

static atomic_uchar tracked[TRACKED_FDS];

DECLARE_REAL(int, open, const char*, int, ...)
DECLARE_REAL(int, open64, const char*, int, ...)
DECLARE_REAL(int, openat, int, const char*, int, ...)
DECLARE_REAL(int, openat64, int, const char*, int, ...)
DECLARE_REAL(int, __open_2, const char*, int)
DECLARE_REAL(int, __open64_2, const char*, int)
DECLARE_REAL(int, __openat_2, int, const char*, int)
DECLARE_REAL(int, __openat64_2, int, const char*, int)
DECLARE_REAL(FILE*, fopen, const char*, const char*)
DECLARE_REAL(FILE*, fopen64, const char*, const char*)
DECLARE_REAL(int, close, int)
DECLARE_REAL(int, fclose, FILE*)
DECLARE_REAL(ssize_t, read, int, void*, size_t)
DECLARE_REAL(ssize_t, __read_chk, int, void*, size_t, size_t)
DECLARE_REAL(ssize_t, pread, int, void*, size_t, off_t)
DECLARE_REAL(ssize_t, pread64, int, void*, size_t, off64_t)
DECLARE_REAL(ssize_t, readv, int, const struct iovec*, int)

/* "/proc/<pid>/cmdline", "/proc/self/cmdline", "/proc/<pid>/task/<tid>/cmdline". */
static int is_cmdline_path(const char* path) {
  if (strncmp(path, "/proc/", 6) != 0) return 0;
  const char* p = path + 6;
  if (strncmp(p, "self/", 5) == 0) {
    p += 5;
  } else if (strncmp(p, "thread-self/", 12) == 0) {
    p += 12;
  } else {
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p++ != '/') return 0;
  }
  if (strncmp(p, "task/", 5) == 0) {
    p += 5;
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p++ != '/') return 0;
  }
  return strcmp(p, "cmdline") == 0;
}

/* The path opened relative to `dirfd`, written out whole when it may name a
 * cmdline file (only then is the folder looked up). */
static int names_cmdline(int dirfd, const char* path) {
  if (path == NULL) return 0;
  if (path[0] == '/') return is_cmdline_path(path);
  const size_t length = strlen(path);
  if (length < 7 || strcmp(path + length - 7, "cmdline") != 0) return 0;
  char full[PATH_MAX + 64];
  ssize_t n;
  if (dirfd == AT_FDCWD) {
    if (getcwd(full, PATH_MAX) == NULL) return 0;
    n = (ssize_t)strlen(full);
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    n = readlink(link, full, PATH_MAX);
    if (n < 0) return 0;
  }
  if ((size_t)n + 1 + length >= sizeof full) return 0;
  full[n] = '/';
  memcpy(full + n + 1, path, length + 1);
  return is_cmdline_path(full);
}

static void remember(int fd, int dirfd, const char* path) {
  if (fd >= 0 && fd < TRACKED_FDS) atomic_store(&tracked[fd], names_cmdline(dirfd, path) ? 1 : 0);
}

static void forget(int fd) {
  if (fd >= 0 && fd < TRACKED_FDS) atomic_store(&tracked[fd], 0);
}

static unsigned one_in(void) {
  static atomic_int value = -1;
  int v = atomic_load(&value);
  if (v < 0) {
    const char* text = getenv("KORVINTA_PROC_FLAKE_ONE_IN");
    v = text != NULL && *text != '\0' ? atoi(text) : 3;
    if (v < 0) v = 0;
    atomic_store(&value, v);
  }
  return (unsigned)v;
}

static uint64_t next_random(void) {
  static _Thread_local uint64_t state;
  if (state == 0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    state = ((uint64_t)now.tv_nsec << 20) ^ (uint64_t)now.tv_sec ^ ((uint64_t)syscall(SYS_gettid) << 40) ^
            (uint64_t)(uintptr_t)&state;
    if (state == 0) state = 0x9e3779b97f4a7c15u;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

/* Whether this read of `fd` fails. A descriptor that was closed behind the
 * library's back and opened again on another file is forgotten here. */
static int flakes(int fd) {
  if (fd < 0 || fd >= TRACKED_FDS || !atomic_load(&tracked[fd])) return 0;
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) {
    forget(fd);
    return 0;
  }
  const unsigned n = one_in();
  return n != 0 && next_random() % n == 0;
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* The wrappers: each calls the function it stands for and remembers the
 * descriptor it opened, or fails a read of a remembered one now and then. */
#define OPEN_WRAPPER(name)                          \
  int name(const char* path, int flags, ...) {      \
    va_list args;                                   \
    va_start(args, flags);                          \
    const mode_t mode = mode_of(flags, args);       \
    va_end(args);                                   \
    const int fd = get_##name()(path, flags, mode); \
    remember(fd, AT_FDCWD, path);                   \
    return fd;                                      \
  }
#define OPENAT_WRAPPER(name)                               \
  int name(int dirfd, const char* path, int flags, ...) {  \
    va_list args;                                          \
    va_start(args, flags);                                 \
    const mode_t mode = mode_of(flags, args);              \
    va_end(args);                                          \
    const int fd = get_##name()(dirfd, path, flags, mode); \
    remember(fd, dirfd, path);                             \
    return fd;                                             \
  }
#define FORTIFIED_OPEN_WRAPPER(name)          \
  int name(const char* path, int flags) {     \
    const int fd = get_##name()(path, flags); \
    remember(fd, AT_FDCWD, path);             \
    return fd;                                \
  }
#define FORTIFIED_OPENAT_WRAPPER(name)               \
  int name(int dirfd, const char* path, int flags) { \
    const int fd = get_##name()(dirfd, path, flags); \
    remember(fd, dirfd, path);                       \
    return fd;                                       \
  }
#define FOPEN_WRAPPER(name)                                   \
  FILE* name(const char* path, const char* mode) {            \
    FILE* file = get_##name()(path, mode);                    \
    if (file != NULL) remember(fileno(file), AT_FDCWD, path); \
    return file;                                              \
  }
#define READ_WRAPPER(ret, name, params, args) \
  ret name params {                           \
    if (flakes(fd)) {                         \
      errno = ESRCH;                          \
      return -1;                              \
    }                                         \
    return get_##name() args;                 \
  }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)
FORTIFIED_OPEN_WRAPPER(__open_2)
FORTIFIED_OPEN_WRAPPER(__open64_2)
FORTIFIED_OPENAT_WRAPPER(__openat_2)
FORTIFIED_OPENAT_WRAPPER(__openat64_2)
FOPEN_WRAPPER(fopen)
FOPEN_WRAPPER(fopen64)
READ_WRAPPER(ssize_t, read, (int fd, void* buffer, size_t count), (fd, buffer, count))
READ_WRAPPER(ssize_t, __read_chk, (int fd, void* buffer, size_t count, size_t size), (fd, buffer, count, size))
READ_WRAPPER(ssize_t, pread, (int fd, void* buffer, size_t count, off_t offset), (fd, buffer, count, offset))
READ_WRAPPER(ssize_t, pread64, (int fd, void* buffer, size_t count, off64_t offset), (fd, buffer, count, offset))
READ_WRAPPER(ssize_t, readv, (int fd, const struct iovec* parts, int count), (fd, parts, count))

int close(int fd) {
  forget(fd);
  return get_close()(fd);
}

int fclose(FILE* file) {
  if (file != NULL) forget(fileno(file));
  return get_fclose()(file);
}

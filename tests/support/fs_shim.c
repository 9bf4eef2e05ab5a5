/* A file system that users meet, in a library the tests link in (or hand a
 * program through LD_PRELOAD), under one folder only:
 *
 * KORVINTA_FS_SHIM_PLAIN=<folder>: a file system without renameat2's flags
 * nor hard links, as FUSE mounts of exFAT or NTFS and GNOME's network and
 * phone mounts are: renameat2 with any flag answers EINVAL and link/linkat
 * EPERM when either path lies under the folder. KORVINTA_FS_SHIM_NO_FLAGS
 * takes renameat2's flags away alone (hard links work).
 *
 * KORVINTA_FS_SHIM_READ_ONLY=<folder>: a folder remounted read-only after a
 * program wrote its file there: rename, renameat, renameat2, link, linkat,
 * unlink and unlinkat answer EROFS when a path lies under it (files are
 * still opened and written, as the program had them open).
 *
 * KORVINTA_FS_SHIM_FULL=<folder> with KORVINTA_FS_SHIM_FREE=<bytes>: a disk
 * that has that many bytes free: what a process writes to files under the
 * folder (write, pwrite, writev) is taken until the bytes are used up, a
 * write that crosses the line is cut short, and every later one answers
 * ENOSPC. Each process counts its own writes.
 *
 * KORVINTA_FS_SHIM_RACE=<folder> with KORVINTA_FS_SHIM_RACE_LOG=<file>:
 * another program that writes at the names a rename (rename, renameat,
 * renameat2) is about to take in the folder, in the moment before it: at a
 * free name it makes its own file (O_CREAT|O_EXCL, "another program's
 * file"), to a file there that holds something it adds a line ("changed by
 * another program"); an empty file is left alone. Each such write is
 * added to the log as "made <path>" or "changed <path>".
 *
 * Anything else goes to the C library as it is. The variables are read at
 * every call, so a test sets them for as long as it needs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "preload_real.h"

DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned)
DECLARE_REAL(int, link, const char*, const char*)
DECLARE_REAL(int, linkat, int, const char*, int, const char*, int)
DECLARE_REAL(int, rename, const char*, const char*)
DECLARE_REAL(int, renameat, int, const char*, int, const char*)
DECLARE_REAL(int, unlink, const char*)
DECLARE_REAL(int, unlinkat, int, const char*, int)
DECLARE_REAL(ssize_t, write, int, const void*, size_t)
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off64_t)
DECLARE_REAL(ssize_t, writev, int, const struct iovec*, int)

/* Tells a test that the library is in place. */
int korvinta_fs_shim_loaded(void) { return 1; }

/* Whether `path`, relative to `dirfd`, lies under the folder `folder`. */
static int under(const char* folder, int dirfd, const char* path) {
  if (folder == NULL || *folder == '\0' || path == NULL) return 0;
  char full[PATH_MAX * 2];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == NULL) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t n = readlink(link, base, sizeof base - 1);
      if (n < 0) return 0;
      base[n] = '\0';
    }
    snprintf(full, sizeof full, "%s/%s", base, path);
  }
  const size_t length = strlen(folder);
  return strncmp(full, folder, length) == 0 && (full[length] == '/' || full[length] == '\0');
}

static int either_under(const char* variable, int dirfd1, const char* path1, int dirfd2, const char* path2) {
  const char* folder = getenv(variable);
  return under(folder, dirfd1, path1) || under(folder, dirfd2, path2);
}

static int plain(int dirfd1, const char* path1, int dirfd2, const char* path2) {
  return either_under("KORVINTA_FS_SHIM_PLAIN", dirfd1, path1, dirfd2, path2);
}

static int read_only(int dirfd1, const char* path1, int dirfd2, const char* path2) {
  if (!either_under("KORVINTA_FS_SHIM_READ_ONLY", dirfd1, path1, dirfd2, path2)) return 0;
  errno = EROFS;
  return 1;
}

/* The other program of KORVINTA_FS_SHIM_RACE, before a rename to `path`. */
static void race(int dirfd, const char* path) {
  const char* folder = getenv("KORVINTA_FS_SHIM_RACE");
  const char* log = getenv("KORVINTA_FS_SHIM_RACE_LOG");
  if (log == NULL || !under(folder, dirfd, path)) return;
  const char* action = NULL;
  int fd = openat(dirfd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    static const char kMade[] = "another program's file\n";
    (void)get_write()(fd, kMade, sizeof kMade - 1);
    action = "made";
  } else {
    struct stat st;
    if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    fd = openat(dirfd, path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    static const char kChanged[] = "changed by another program\n";
    (void)get_write()(fd, kChanged, sizeof kChanged - 1);
    action = "changed";
  }
  close(fd);
  FILE* out = fopen(log, "a");
  if (out == NULL) return;
  fprintf(out, "%s %s\n", action, path);
  fclose(out);
}

int rename(const char* oldpath, const char* newpath) {
  if (read_only(AT_FDCWD, oldpath, AT_FDCWD, newpath)) return -1;
  race(AT_FDCWD, newpath);
  return get_rename()(oldpath, newpath);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  if (read_only(olddirfd, oldpath, newdirfd, newpath)) return -1;
  race(newdirfd, newpath);
  return get_renameat()(olddirfd, oldpath, newdirfd, newpath);
}

int unlink(const char* path) {
  if (read_only(AT_FDCWD, path, AT_FDCWD, NULL)) return -1;
  return get_unlink()(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (read_only(dirfd, path, AT_FDCWD, NULL)) return -1;
  return get_unlinkat()(dirfd, path, flags);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  if (read_only(olddirfd, oldpath, newdirfd, newpath)) return -1;
  if (flags != 0 && (plain(olddirfd, oldpath, newdirfd, newpath) ||
                     either_under("KORVINTA_FS_SHIM_NO_FLAGS", olddirfd, oldpath, newdirfd, newpath))) {
    errno = EINVAL;
    return -1;
  }
  if (flags == 0) race(newdirfd, newpath);
  return get_renameat2()(olddirfd, oldpath, newdirfd, newpath, flags);
}

int link(const char* oldpath, const char* newpath) {
  if (read_only(AT_FDCWD, oldpath, AT_FDCWD, newpath)) return -1;
  if (plain(AT_FDCWD, oldpath, AT_FDCWD, newpath)) {
    errno = EPERM;
    return -1;
  }
  return get_link()(oldpath, newpath);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (read_only(olddirfd, oldpath, newdirfd, newpath)) return -1;
  if (plain(olddirfd, oldpath, newdirfd, newpath)) {
    errno = EPERM;
    return -1;
  }
  return get_linkat()(olddirfd, oldpath, newdirfd, newpath, flags);
}

static atomic_llong written_under_full;

/* How many of `count` bytes a write to `fd` may take: all of them outside
 * the full folder; inside, what is left of the free bytes (0: the disk is
 * full). */
static size_t room_for(int fd, size_t count) {
  const char* folder = getenv("KORVINTA_FS_SHIM_FULL");
  const char* free_text = getenv("KORVINTA_FS_SHIM_FREE");
  if (folder == NULL || free_text == NULL || count == 0) return count;
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return count;
  path[n] = '\0';
  if (!under(folder, AT_FDCWD, path)) return count;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return count;
  const long long free_bytes = atoll(free_text);
  const long long before = atomic_fetch_add(&written_under_full, (long long)count);
  if (before >= free_bytes) return 0;
  const long long left = free_bytes - before;
  return left < (long long)count ? (size_t)left : count;
}

#define NO_SPACE()  \
  do {              \
    errno = ENOSPC; \
    return -1;      \
  } while (0)

ssize_t write(int fd, const void* buffer, size_t count) {
  const size_t room = room_for(fd, count);
  if (room == 0 && count > 0) NO_SPACE();
  return get_write()(fd, buffer, room);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const size_t room = room_for(fd, count);
  if (room == 0 && count > 0) NO_SPACE();
  return get_pwrite()(fd, buffer, room, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  const size_t room = room_for(fd, count);
  if (room == 0 && count > 0) NO_SPACE();
  return get_pwrite64()(fd, buffer, room, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += parts[i].iov_len;
  const size_t room = room_for(fd, total);
  if (room == total) return get_writev()(fd, parts, count);
  if (room == 0) NO_SPACE();
  /* Cut short: the first `room` bytes, as a disk that fills up midway. */
  size_t left = room;
  ssize_t done = 0;
  for (int i = 0; i < count && left > 0; ++i) {
    const size_t part = parts[i].iov_len < left ? parts[i].iov_len : left;
    const ssize_t n = get_write()(fd, parts[i].iov_base, part);
    if (n < 0) return done > 0 ? done : n;
    done += n;
    left -= (size_t)n;
    if ((size_t)n < part) break;
  }
  return done;
}

// The file systems of tests/support/fs_shim.c for a test linked with it
// (korvinta_link_fs_shim), and a small disk: a real tmpfs where the test
// may mount one, the shim's count of free bytes otherwise.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/build_dir.hpp"

extern "C" int korvinta_fs_shim_loaded();

namespace korvinta::testing {

// An environment variable set for as long as this lives; the earlier value
// (or none) comes back after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* before = std::getenv(name_.c_str())) before_ = before;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (before_) {
      ::setenv(name_.c_str(), before_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

// `folder` as a file system without renameat2's flags nor hard links, for
// this process (it places the files) while this lives.
class PlainFileSystem {
 public:
  explicit PlainFileSystem(const std::filesystem::path& folder) : plain_("KORVINTA_FS_SHIM_PLAIN", folder.string()) {
    EXPECT_EQ(korvinta_fs_shim_loaded(), 1);
  }

 private:
  ScopedEnv plain_;
};

// The shim for the programs this process starts, before any other library
// they are handed.
inline std::string preload_with_shim() {
  const char* before = std::getenv("LD_PRELOAD");
  std::string preload = built_file("tests/support/fs_shim.so").string();
  if (before != nullptr && *before != '\0') preload += std::string(":") + before;
  return preload;
}

// A folder on a nearly full disk. Where this process may mount one (root),
// a tmpfs of its own; elsewhere the shim counts what the programs this
// process starts write there (KORVINTA_TEST_NO_MOUNT=1 chooses that road
// where mounting works too, to try it). Files a test puts there before
// leave_free() are not counted against the room left.
class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    mounted_ = std::getenv("KORVINTA_TEST_NO_MOUNT") == nullptr && ::geteuid() == 0 &&
               ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~SmallDisk() {
    full_.reset();
    free_.reset();
    preload_.reset();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return folder_; }
  bool real() const { return mounted_; }

  // From now on only `bytes` more fit on the disk.
  void leave_free(std::uint64_t bytes) {
    if (mounted_) {
      struct statvfs st {};
      ASSERT_EQ(::statvfs(folder_.c_str(), &st), 0);
      const std::uint64_t available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
      ASSERT_GT(available, bytes);
      std::ofstream(folder_ / "filler", std::ios::binary) << std::string(available - bytes, 'f');
      ASSERT_EQ(::statvfs(folder_.c_str(), &st), 0);
      ASSERT_EQ(static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize, bytes);
      return;
    }
    EXPECT_EQ(korvinta_fs_shim_loaded(), 1);
    preload_.emplace("LD_PRELOAD", preload_with_shim());
    full_.emplace("KORVINTA_FS_SHIM_FULL", folder_.string());
    free_.emplace("KORVINTA_FS_SHIM_FREE", std::to_string(bytes));
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::optional<ScopedEnv> preload_, full_, free_;
};

}  // namespace korvinta::testing

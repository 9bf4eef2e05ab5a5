#include "common/read_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace korvinta::common {
namespace {
namespace fs = std::filesystem;

using testing::slurp;
using testing::write;

class ReadFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"read-file"};
};

TEST_F(ReadFileTest, UserFileChecksTheCapExactly) {
  const auto at_cap = dir_.path() / "cap.srt";
  write(at_cap, std::string(16, 'x'));
  EXPECT_EQ(read_user_file(at_cap, 16, "字幕").value(), std::string(16, 'x'));
  EXPECT_EQ(read_user_file(at_cap, 15, "字幕").error(), "字幕文件过大");
  const auto empty = dir_.path() / "empty.srt";
  write(empty, "");
  EXPECT_EQ(read_user_file(empty, 16, "字幕").error(), "字幕文件是空的");
  EXPECT_EQ(read_user_file(dir_.path(), 16, "SVG").error(), "找不到SVG文件");
  EXPECT_EQ(read_user_file(dir_.path() / "missing", 16, "字幕").error(), "找不到字幕文件");
  EXPECT_EQ(read_user_file("", 16, "字幕").error(), "找不到字幕文件");
}

TEST_F(ReadFileTest, ReadsPastASizeThatWasTooSmall) {
  // A file of the proc file system tells a size of 0 and holds more: the
  // room read into grows until the end, and the cap still holds.
  const std::string status = slurp("/proc/self/mountinfo");
  ASSERT_GT(status.size(), 64u);
  const auto whole = read_user_file("/proc/self/mountinfo", 1 << 20, "字幕");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->substr(0, 64), status.substr(0, 64));
  EXPECT_EQ(read_user_file("/proc/self/mountinfo", 63, "字幕").error(), "字幕文件过大");
  // Larger than the first read (16 KiB): the room grows past it.
  const std::string first_line = slurp("/proc/self/smaps").substr(0, 64);
  const auto smaps = read_capped_file("/proc/self/smaps", 1 << 24);
  ASSERT_TRUE(smaps.has_value());
  ASSERT_GT(smaps->size(), 16384u);
  EXPECT_EQ(smaps->substr(0, 64), first_line);
  EXPECT_EQ(read_capped_file("/proc/self/smaps", 20000).error().kind, FileReadError::Kind::kTooLarge);
}

TEST_F(ReadFileTest, UserFileReportsAnUnreadableFile) {
  // Opens, then fails to read: nothing is mapped at the address of offset 0.
  const auto failed_read = read_capped_file("/proc/self/mem", 16);
  ASSERT_FALSE(failed_read.has_value());
  EXPECT_EQ(failed_read.error().kind, FileReadError::Kind::kUnreadable);
  EXPECT_EQ(failed_read.error().error, EIO);
  EXPECT_THAT(read_user_file("/proc/self/mem", 16, "字幕").error(), ::testing::StartsWith("无法读取字幕："));
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
  const auto locked = dir_.path() / "locked.srt";
  write(locked, "x");
  fs::permissions(locked, fs::perms::none);
  EXPECT_THAT(read_user_file(locked, 16, "字幕").error(), ::testing::StartsWith("无法读取字幕："));
  EXPECT_EQ(read_small_file(locked, 16), std::nullopt);
}

// A setting or record: an empty file is content, every failure is nothing,
// and a pipe in the file's place is refused rather than waited on.
TEST_F(ReadFileTest, SmallFileAnswersNothingForEveryFailure) {
  const auto empty = dir_.path() / "empty";
  write(empty, "");
  EXPECT_EQ(read_small_file(empty, 4), "");
  const auto full = dir_.path() / "full";
  write(full, "12345");
  EXPECT_EQ(read_small_file(full, 5), "12345");
  EXPECT_EQ(read_small_file(full, 4), std::nullopt);
  EXPECT_EQ(read_small_file(dir_.path() / "missing", 4), std::nullopt);
  EXPECT_EQ(read_small_file(dir_.path(), 4), std::nullopt);
  const auto fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_small_file(fifo, 4), std::nullopt);
}

}  // namespace
}  // namespace korvinta::common

#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvinta::common {
namespace {
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvinta-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeWithTheAskedMode) {
  const auto target = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(target, "old").has_value());
  ASSERT_TRUE(write_file_atomic(target, "new text", {.mode = 0600}).has_value());
  EXPECT_EQ(read(target), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

// The rename would take the name only up to the NUL and replace another
// file than the one asked for.
TEST_F(AtomicFileTest, ANameWithANulIsRefusedAndReplacesNothing) {
  const auto victim = dir_ / "victim.sh";
  ASSERT_TRUE(write_file_atomic(victim, "#!/bin/sh\n", {.mode = 0755}).has_value());
  const auto written = write_file_atomic(victim.string() + std::string("\0.srt", 5), "1\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Invalid argument");
  EXPECT_EQ(read(victim), "#!/bin/sh\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, ANameAtTheSystemsLimitStillSaves) {
  // 83 three-byte characters and "xx.srt": 255 bytes, the most a name may hold.
  std::string name;
  for (int i = 0; i < 83; ++i) name += "字";
  name += "xx.srt";
  ASSERT_EQ(name.size(), 255u);
  ASSERT_TRUE(write_file_atomic(dir_ / name, "1\n").has_value());
  EXPECT_EQ(read(dir_ / name), "1\n");
}

TEST_F(AtomicFileTest, AnUncommittedWriterLeavesNothingAndACommittedOneReplacesTheTarget) {
  const auto target = dir_ / "model.bin";
  ASSERT_TRUE(write_file_atomic(target, "old").has_value());
  {
    auto writer = AtomicFileWriter::create(target, {.mode = 0755});
    ASSERT_TRUE(writer.has_value()) << writer.error();
    ASSERT_TRUE(writer->write("half").has_value());
    EXPECT_EQ(writer->temporary().parent_path(), dir_);
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto writer = AtomicFileWriter::create(target, {.mode = 0755});
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->write("new ").has_value());
  ASSERT_TRUE(writer->write("whole").has_value());
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_EQ(read(target), "new whole");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, ASymbolicLinkReplacesWhatStoodThere) {
  ASSERT_TRUE(write_file_atomic(dir_ / "libggml.so", "old").has_value());
  ASSERT_TRUE(replace_with_symlink(dir_ / "libggml.so", "libggml.so.1").has_value());
  EXPECT_EQ(fs::read_symlink(dir_ / "libggml.so"), "libggml.so.1");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, AMissingFolderFailsAndLeavesNothing) {
  auto result = write_file_atomic(dir_ / "missing" / "a.srt", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace korvinta::common

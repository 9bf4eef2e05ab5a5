#include "media/probe_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace korvinta::media {
namespace {

namespace fs = std::filesystem;

using testing::write;

// Sets the file's modification time, to the nanosecond.
void set_mtime(const fs::path& path, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

timespec mtime_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// A probe that counts its runs and answers the file's first byte as its width.
struct CountingProbe {
  fs::path file;
  int runs = 0;
  std::expected<MediaInfo, std::string> operator()() {
    ++runs;
    std::ifstream in(file, std::ios::binary);
    const int first = in.get();
    if (first < 0) return std::unexpected(std::string("找不到视频文件"));
    MediaInfo info;
    info.width = static_cast<std::uint32_t>(first);
    return info;
  }
};

class ProbeCacheTest : public ::testing::Test {
 protected:
  std::expected<MediaInfo, std::string> get(const fs::path& media, CountingProbe& probe) {
    return cache_.get("/usr/bin/ffprobe", media, std::ref(probe));
  }
  testing::TempDir dir_{"probe-cache"};
  ProbeCache cache_{2};
};

TEST_F(ProbeCacheTest, AnUnchangedFileIsProbedOnce) {
  const auto clip = dir_.path() / "clip.mp4";
  write(clip, "A-clip");
  CountingProbe probe{clip};
  EXPECT_EQ(get(clip, probe)->width, 'A');
  EXPECT_EQ(get(clip, probe)->width, 'A');
  // The same file through another spelling of its path.
  EXPECT_EQ(get(dir_.path() / "." / "clip.mp4", probe)->width, 'A');
  EXPECT_EQ(probe.runs, 1);
  // Another ffprobe reads it afresh.
  EXPECT_TRUE(cache_.get("/opt/ffprobe", clip, std::ref(probe)).has_value());
  EXPECT_EQ(probe.runs, 2);
}

TEST_F(ProbeCacheTest, AFileChangedSinceItsProbeIsProbedAgain) {
  const auto clip = dir_.path() / "clip.mp4";
  write(clip, "A-clip");
  CountingProbe probe{clip};
  ASSERT_TRUE(get(clip, probe).has_value());
  const timespec first_time = mtime_of(clip);

  // Rewritten in place: same size and inode, a new modification time.
  write(clip, "B-clip");
  set_mtime(clip, timespec{first_time.tv_sec + 1, first_time.tv_nsec});
  EXPECT_EQ(get(clip, probe)->width, 'B');
  EXPECT_EQ(probe.runs, 2);

  // Replaced by another file of the same size and time: a new inode.
  const auto other = dir_.path() / "other.mp4";
  write(other, "C-clip");
  set_mtime(other, mtime_of(clip));
  fs::rename(other, clip);
  EXPECT_EQ(get(clip, probe)->width, 'C');
  EXPECT_EQ(probe.runs, 3);

  // Grown: a new size.
  write(clip, "C-clip and more");
  EXPECT_EQ(get(clip, probe)->width, 'C');
  EXPECT_EQ(probe.runs, 4);
  EXPECT_EQ(get(clip, probe)->width, 'C');
  EXPECT_EQ(probe.runs, 4);
}

TEST_F(ProbeCacheTest, KeepsNeitherErrorsNorAProbeOfAFileWrittenMeanwhile) {
  const auto missing = dir_.path() / "missing.mp4";
  CountingProbe none{missing};
  EXPECT_FALSE(get(missing, none).has_value());
  EXPECT_FALSE(get(missing, none).has_value());
  EXPECT_EQ(none.runs, 2);

  // The file changes while ffprobe reads it: what was read is not kept.
  const auto clip = dir_.path() / "clip.mp4";
  write(clip, "A-clip");
  CountingProbe probe{clip};
  const auto changing = [&]() -> std::expected<MediaInfo, std::string> {
    auto info = probe();
    write(clip, "B-clip, longer");
    return info;
  };
  EXPECT_EQ(cache_.get("/usr/bin/ffprobe", clip, changing)->width, 'A');
  EXPECT_EQ(get(clip, probe)->width, 'B');
  EXPECT_EQ(probe.runs, 2);
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(ProbeCacheTest, HoldsItsCapacityAndDropsTheLeastRecentlyUsed) {
  fs::path clips[3];
  CountingProbe probes[3];
  for (int i = 0; i < 3; ++i) {
    clips[i] = dir_.path() / ("clip" + std::to_string(i) + ".mp4");
    write(clips[i], std::string(1, static_cast<char>('A' + i)));
    probes[i].file = clips[i];
  }
  ASSERT_TRUE(get(clips[0], probes[0]).has_value());
  ASSERT_TRUE(get(clips[1], probes[1]).has_value());
  ASSERT_TRUE(get(clips[0], probes[0]).has_value());  // 0 is now the more recent
  ASSERT_TRUE(get(clips[2], probes[2]).has_value());  // 1 goes
  EXPECT_EQ(cache_.size(), 2u);
  ASSERT_TRUE(get(clips[0], probes[0]).has_value());
  ASSERT_TRUE(get(clips[1], probes[1]).has_value());
  EXPECT_EQ(probes[0].runs, 1);
  EXPECT_EQ(probes[1].runs, 2);
  EXPECT_EQ(probes[2].runs, 1);
}

}  // namespace
}  // namespace korvinta::media

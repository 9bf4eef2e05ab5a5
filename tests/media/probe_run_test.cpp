// Probing with the real ffprobe on clips the tests make, and with a fake
// ffprobe for the failures and the slowness a real one does not show on
// demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>

#include "media/probe.hpp"
#include "support/background_job.hpp"
#include "support/clips.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::media {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kFfprobe;
using ::testing::StartsWith;

const fs::path kFakes = fs::path(KORVINTA_SOURCE_DIR) / "tests" / "fakes";

TEST(ProbeMedia, ReadsAClipWithSoundAndOneWithout) {
  const auto clip = testing::mp4_with_aac();
  const auto probe = probe_media(kFfprobe, "  " + clip.string() + " ");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->path, clip.string());
  EXPECT_NEAR(probe->duration.value_or(0), 2.0, 0.1);
  EXPECT_EQ(probe->width, 320u);
  EXPECT_EQ(probe->height, 240u);
  EXPECT_EQ(probe->bytes, fs::file_size(clip));
  EXPECT_EQ(probe_media_info(kFfprobe, clip)->audio_codec, "aac");
  EXPECT_EQ(probe_media_info(kFfprobe, clip)->audio_format, (media::AudioFormat{48000, 1, "mono"}));
  EXPECT_EQ(probe_media_info(kFfprobe, testing::mkv_with_opus())->audio_codec, "opus");
  EXPECT_EQ(probe_media_info(kFfprobe, testing::silent_mp4())->audio_codec, std::nullopt);
}

TEST(ProbeMedia, RefusesWhatIsNoVideoFile) {
  testing::TempDir dir("probe");
  EXPECT_EQ(probe_media(kFfprobe, dir.path().string()).error(), "找不到视频文件");
  EXPECT_EQ(probe_media(kFfprobe, " \u3000 ").error(), "找不到视频文件");
  EXPECT_EQ(probe_media(kFfprobe, (dir.path() / "missing.mp4").string()).error(), "找不到视频文件");
  const auto text = dir.path() / "notes.mp4";
  std::ofstream(text) << "this is not a video";
  // Said in Chinese first; ffprobe's own lines only as the detail after it.
  const std::string said = probe_media(kFfprobe, text.string()).error();
  EXPECT_THAT(said, StartsWith(std::string(kNotMediaText) + "\n\n")) << said;
  EXPECT_THAT(said, ::testing::HasSubstr("Invalid data found when processing input"));
  EXPECT_THAT(probe_media(dir.path() / "no-ffprobe", testing::mp4_with_aac().string()).error(),
              StartsWith("无法运行 ffprobe："));
}

TEST(ProbeMedia, ReadsFfprobesFailuresAndReportsStrictly) {
  const auto fake = kFakes / "ffmpeg-probe-fake";
  const auto clip = testing::mp4_with_aac().string();
  struct Case {
    const char* mode;
    std::string error;
  };
  std::string last_eight;
  for (int i = 13; i <= 20; ++i) last_eight += (i > 13 ? "\n" : "") + ("error line " + std::to_string(i));
  const Case cases[] = {
      {"fail-20-lines", "无法读取视频信息：" + last_eight},
      {"fail-silent", "无法读取视频信息"},
      {"trailing-text", "无法解析视频信息："},
  };
  for (const auto& c : cases) {
    ::setenv("KORVINTA_FAKE_PROBE", c.mode, 1);
    const auto probe = probe_media(fake, clip);
    ASSERT_FALSE(probe.has_value()) << c.mode;
    EXPECT_THAT(probe.error(), StartsWith(c.error)) << c.mode;
    if (std::string_view(c.mode) != "trailing-text") {
      EXPECT_EQ(probe.error(), c.error);
    }
  }
  ::setenv("KORVINTA_FAKE_PROBE", "trailing-blanks", 1);
  const auto probe = probe_media(fake, clip);
  ::unsetenv("KORVINTA_FAKE_PROBE");
  ASSERT_TRUE(probe.has_value()) << probe.error();
  EXPECT_EQ(probe->width, 640u);
  EXPECT_EQ(probe->height, 360u);
  EXPECT_FALSE(probe->duration.has_value());
  EXPECT_EQ(probe->bytes, fs::file_size(clip));
}

// A probe outside a job gives up after its time limit; inside a job ffprobe
// runs to its end however long it takes, and the job's cancel stops it.
TEST(ProbeMedia, OnlyAProbeOutsideAJobHasATimeLimit) {
  const auto fake = kFakes / "ffmpeg-probe-fake";
  const auto clip = testing::mp4_with_aac();
  ::setenv("KORVINTA_FAKE_PROBE", "slow", 1);
  EXPECT_THAT(probe_media_info(fake, clip, {.job = nullptr, .time_limit = 300ms}).error(),
              StartsWith("无法读取视频信息：ffprobe 在"));

  JobState job;
  const auto in_job = probe_media_info(fake, clip, {.job = &job, .time_limit = 300ms});
  ASSERT_TRUE(in_job.has_value()) << in_job.error();
  EXPECT_EQ(in_job->width, 640u);

  JobState cancelled;
  korvinta::testing::BackgroundJob running(
      cancelled, [&] { return probe_media_info(fake, clip, {.job = &cancelled, .time_limit = 300ms}); });
  EXPECT_TRUE(korvinta::testing::wait_until(20s, "ffprobe to start", [&] { return cancelled.child_pid.load() != 0; }));
  cancelled.cancel_requested = true;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "已取消");
  ::unsetenv("KORVINTA_FAKE_PROBE");
}

// The duration alone, as dubbing asks for it: a clip's length; a report
// that holds no length above 0 is said to be none; a failed ffprobe is the
// runner's text.
TEST(ProbeMediaDuration, ReadsTheLengthOrSaysWhyNot) {
  JobState job;
  const auto clip = testing::mp4_with_aac().string();
  const auto length = probe_media_duration(kFfprobe.string(), clip, job);
  ASSERT_TRUE(length.has_value()) << length.error();
  EXPECT_NEAR(*length, 2.0, 0.1);

  ::setenv("KORVINTA_FAKE_PROBE", "trailing-blanks", 1);
  EXPECT_EQ(probe_media_duration((kFakes / "ffmpeg-probe-fake").string(), clip, job).error(), "无法读取媒体时长");
  ::unsetenv("KORVINTA_FAKE_PROBE");

  testing::TempDir dir("probe-duration");
  const auto text = dir.path() / "notes.wav";
  std::ofstream(text) << "this is not a recording";
  EXPECT_THAT(probe_media_duration(kFfprobe.string(), text.string(), job).error(),
              ::testing::HasSubstr("Invalid data found when processing input"));
}

}  // namespace
}  // namespace korvinta::media

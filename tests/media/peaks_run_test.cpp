// The waveform's peaks read by the real ffmpeg from clips the tests make: a
// known tone after a second of silence, a video without sound, a file that
// is no media, and the tracks kept by file identity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "media/peak_service.hpp"
#include "media/probe.hpp"
#include "support/clips.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::media {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One second of silence, then two of a 440 Hz tone at half the full scale,
// sampled at `rate` Hz, as the sound (PCM) of a small video.
fs::path tone_clip(int rate = 48000) {
  const std::string hz = std::to_string(rate);
  return testing::make_clip("peaks-tone-" + hz + ".mkv", {"-f",
                                                          "lavfi",
                                                          "-i",
                                                          "testsrc=size=160x120:rate=5:duration=3",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "anullsrc=r=" + hz + ":cl=mono:d=1",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "sine=frequency=440:sample_rate=" + hz + ":duration=2",
                                                          "-filter_complex",
                                                          "[1]atrim=end_sample=" + hz +
                                                              "[quiet];[2]volume=4[tone];"
                                                              "[quiet][tone]concat=n=2:v=0:a=1[a]",
                                                          "-map",
                                                          "0:v",
                                                          "-map",
                                                          "[a]",
                                                          "-c:v",
                                                          "ffv1",
                                                          "-c:a",
                                                          "pcm_s16le"});
}

PeakEnvironment environment(std::optional<fs::path> cache, bool tools = true) {
  return {
      .tools = [tools]() -> std::expected<std::pair<std::string, std::string>, std::string> {
        if (!tools) return std::unexpected(std::string("找不到 ffmpeg"));
        return std::pair{testing::kFfmpeg.string(), testing::kFfprobe.string()};
      },
      .cache_dir = [cache] { return cache; },
      // Room for a loaded machine: an ask answers once its span is read.
      .span_wait = 30s,
  };
}

// Asks until the reading is no longer under way; answers the last answer.
nlohmann::ordered_json settled(PeakService& service, const fs::path& media, double from, double to,
                               std::uint32_t columns) {
  nlohmann::ordered_json last;
  EXPECT_TRUE(testing::wait_until(30s, "the peaks to be read", [&] {
    auto answer = service.peaks(media.string(), from, to, columns);
    if (!answer) {
      last = answer.error();
      return true;
    }
    last = *answer;
    return last["state"] != "reading";
  })) << last.dump();
  return last;
}

TEST(PeaksRun, AToneAfterSilenceReadsAsItsAmplitudeAndIsKeptByFileIdentity) {
  testing::TempDir dir("peaks");
  const auto clip = tone_clip();
  {
    PeakService service(environment(dir.path()));
    // The first ask waits for its span: it comes back with every column read.
    const auto first = service.peaks(clip.string(), 0, 3, 3);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ((*first)["peaks"].size(), 6u) << first->dump();
    for (const auto& peak : (*first)["peaks"]) EXPECT_FALSE(peak.is_null()) << first->dump();
    // Three columns of a second each: the silence, then the tone at ±0.5 of the scale (±64).
    const auto answer = settled(service, clip, 0, 3, 3);
    ASSERT_EQ(answer["state"], "ready") << answer.dump();
    EXPECT_NEAR(answer["duration"].get<double>(), 3.0, 0.05);
    const auto peaks = answer["peaks"];
    ASSERT_EQ(peaks.size(), 6u) << answer.dump();
    EXPECT_NEAR(peaks[0].get<int>(), 0, 1);
    EXPECT_NEAR(peaks[1].get<int>(), 0, 1);
    for (const std::size_t column : {1u, 2u}) {
      EXPECT_NEAR(peaks[2 * column].get<int>(), -64, 3) << answer.dump();
      EXPECT_NEAR(peaks[2 * column + 1].get<int>(), 64, 3) << answer.dump();
    }
    // Half a second into the tone, at 10 ms a column: every column holds the tone.
    const auto fine = service.peaks(clip.string(), 1.5, 1.6, 10);
    ASSERT_TRUE(fine.has_value());
    for (std::size_t k = 0; k < 10; ++k) EXPECT_GE((*fine)["peaks"][2 * k + 1].get<int>(), 55) << fine->dump();
  }
  // Kept: another run of the program shows it without ffmpeg.
  PeakService without_tools(environment(dir.path(), false));
  EXPECT_EQ(settled(without_tools, clip, 0, 3, 3)["state"], "ready");
  // The same file changed is another file: read afresh, and here it cannot be.
  testing::TempDir copy_dir("peaks-copy");
  const auto copy = copy_dir.path() / "tone.mkv";
  fs::copy_file(clip, copy);
  PeakService fresh(environment(dir.path(), false));
  const auto refused = settled(fresh, copy, 0, 3, 3);
  EXPECT_EQ(refused["state"], "failed");
  EXPECT_EQ(refused["error"], "无法读取声音：找不到 ffmpeg");
}

TEST(PeaksRun, TheToneBeginsInItsBinAtTheSoundsOwnRate) {
  // 22050 Hz gives bins of 220 and 221 samples: the tone still begins
  // exactly at bin 100, and the bins either side of it stay apart.
  for (const int rate : {48000, 22050}) {
    PeakService service(environment(std::nullopt));
    const auto clip = tone_clip(rate);
    ASSERT_EQ(settled(service, clip, 0, 3, 3)["state"], "ready") << rate;
    // A column a bin from 0.5 s on: columns 47 to 49 are the last bins of
    // the silence, 50 to 52 the first of the tone.
    const auto onset = service.peaks(clip.string(), 0.5, 1.5, 100);
    ASSERT_TRUE(onset.has_value());
    const auto& peaks = (*onset)["peaks"];
    for (std::size_t k = 47; k < 50; ++k) {
      EXPECT_EQ(peaks[2 * k], 0) << rate << ": " << onset->dump();
      EXPECT_EQ(peaks[2 * k + 1], 0) << rate << ": " << onset->dump();
    }
    for (std::size_t k = 50; k < 53; ++k) {
      EXPECT_NEAR(peaks[2 * k].get<int>(), -64, 3) << rate << ": " << onset->dump();
      EXPECT_NEAR(peaks[2 * k + 1].get<int>(), 64, 3) << rate << ": " << onset->dump();
    }
  }
}

TEST(PeaksRun, AVideoWithoutSoundAndAFileThatIsNoMediaSaySo) {
  testing::TempDir dir("peaks-none");
  PeakService service(environment(std::nullopt));
  const auto silent = settled(service, testing::silent_mp4(), 0, 2, 4);
  EXPECT_EQ(silent["state"], "silent") << silent.dump();
  EXPECT_EQ(silent["peaks"], nlohmann::ordered_json::array());
  const auto text = dir.path() / "notes.mp4";
  std::ofstream(text) << "this is not a video";
  const auto refused = settled(service, text, 0, 2, 4);
  EXPECT_EQ(refused["state"], "failed");
  EXPECT_EQ(refused["error"].get<std::string>().rfind("无法读取声音：" + std::string(kNotMediaText), 0), 0u)
      << refused.dump();
  EXPECT_EQ(service.peaks((dir.path() / "missing.mp4").string(), 0, 1, 1).error(), "视频文件不存在");
  EXPECT_EQ(service.peaks(dir.path().string(), 0, 1, 1).error(), "视频文件不存在");
}

}  // namespace
}  // namespace korvinta::media

// Whether an output a job's ffmpeg wrote is whole: the arguments of the
// decode, what a progress report says was decoded, and the real ffmpeg on
// files cut short.
#include "media/output_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/clips.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::media {
namespace {
namespace fs = std::filesystem;

TEST(ParseFfmpegOutTime, ReadsBothForms) {
  EXPECT_EQ(parse_ffmpeg_out_time("out_time=00:00:01.5:99"), 1.5);  // fields after the third are ignored
  EXPECT_EQ(parse_ffmpeg_out_time("out_time=1:2:3"), 3723.0);
  EXPECT_EQ(parse_ffmpeg_out_time("out_time= 1:2:3"), std::nullopt);  // fields are not trimmed
  EXPECT_EQ(parse_ffmpeg_out_time("out_time_us=1e6"), 1.0);
  EXPECT_EQ(parse_ffmpeg_out_time("out_time_us="), std::nullopt);
}

TEST(OutputCheck, DecodesAudioWholeAndAVideosEnd) {
  EXPECT_EQ(decode_check_args("/o/a.mp3", 0),
            (std::vector<std::string>{"-v", "error", "-nostdin", "-nostats", "-i", "/o/a.mp3", "-f", "null",
                                      "-progress", "pipe:1", "-"}));
  EXPECT_EQ(decode_check_args("/o/a.mp4", 17.5),
            (std::vector<std::string>{"-v", "error", "-nostdin", "-nostats", "-ss", "17.500", "-i", "/o/a.mp4", "-f",
                                      "null", "-progress", "pipe:1", "-"}));
  // One run of ffprobe gives the file's length and its streams'. A
  // subtitle track that runs past the picture does not count.
  const std::string report =
      "stream,video,3.000000\nstream,audio,2.900000\nstream,subtitle,4.000000\nformat,4.010000\n";
  EXPECT_EQ(media_end(report), 3.0);
  EXPECT_EQ(media_length(report), 4.01);
  EXPECT_EQ(media_end("stream,audio,N/A\nstream,subtitle,4.0\nformat,N/A\n"), std::nullopt);
  for (const std::string_view no_length :
       {"format,N/A\n", "format,0\n", "format,-3\n", "format,inf\n", "stream,audio,3\n", "formats,3\n", ""}) {
    EXPECT_EQ(media_length(no_length), std::nullopt) << no_length;
  }
  const std::pair<std::string, std::optional<double>> reports[] = {
      {"", std::nullopt},
      {"out_time_us=N/A\nprogress=end\n", std::nullopt},
      {"out_time_us=500000\nprogress=continue\nout_time_us=30000000\nprogress=end\n", 30.0},
      {"out_time_us=-5\n", std::nullopt},
      {"total_size=12\nout_time_us=471270\n", 0.47127},
  };
  for (const auto& [report, seconds] : reports) EXPECT_EQ(decoded_seconds(report), seconds) << report;
  EXPECT_EQ(
      count_packets_args("/v/film.mkv", 3),
      (std::vector<std::string>{"-v", "error", "-select_streams", "3", "-count_packets", "-show_entries",
                                "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1", "/v/film.mkv"}));
}

// An MP3 cut short keeps the header that gives its whole length, so ffprobe
// still says 30 s; only the decoding tells. An MP4 cut short decodes no end.
TEST(OutputCheck, AFileCutShortIsToldFromAWholeOne) {
  testing::TempDir dir("output-check");
  JobState state;
  const fs::path mp3 = dir.path() / "a.mp3";
  ASSERT_EQ(std::system((testing::kFfmpeg.string() +
                         " -v error -y -f lavfi -i sine=duration=30 -c:a libmp3lame -b:a 192k '" + mp3.string() + "'")
                            .c_str()),
            0);
  const OutputPlan audio{.kind = OutputKind::kAudio, .duration = 30.0};
  EXPECT_TRUE(check_media_output(testing::kFfmpeg, testing::kFfprobe, mp3, audio, state).has_value());
  EXPECT_EQ(check_media_output(testing::kFfmpeg, testing::kFfprobe, mp3, {OutputKind::kAudio, 20.0}, state).error(),
            "时长 30.0 秒，应为 20.0 秒");
  // Within half a second of the plan is the plan's length (an encoder's
  // padding, a last frame); past it is not.
  for (const auto& [plan, whole] : {std::pair{OutputPlan{OutputKind::kAudio, 29.6}, true},
                                    std::pair{OutputPlan{OutputKind::kAudio, 30.4, true}, true},
                                    std::pair{OutputPlan{OutputKind::kAudio, 29.2}, false},
                                    std::pair{OutputPlan{OutputKind::kAudio, 30.8}, false}}) {
    EXPECT_EQ(check_media_output(testing::kFfmpeg, testing::kFfprobe, mp3, plan, state).has_value(), whole)
        << *plan.duration << (plan.or_longer ? " or longer" : "");
  }
  const OutputPlan or_longer{.kind = OutputKind::kAudio, .duration = 20.0, .or_longer = true};
  EXPECT_TRUE(check_media_output(testing::kFfmpeg, testing::kFfprobe, mp3, or_longer, state).has_value());
  EXPECT_FALSE(check_media_output(testing::kFfmpeg, testing::kFfprobe, mp3, {OutputKind::kAudio, 40.0, true}, state)
                   .has_value());
  fs::resize_file(mp3, 12 << 10);
  const auto short_mp3 = check_media_output(testing::kFfmpeg, testing::kFfprobe, mp3, audio, state);
  ASSERT_FALSE(short_mp3.has_value());
  EXPECT_TRUE(short_mp3.error().starts_with("只能解码出 0.")) << short_mp3.error();

  const fs::path mp4 = dir.path() / "v.mp4";
  fs::copy_file(testing::mp4_with_aac(), mp4);
  const OutputPlan video{.kind = OutputKind::kVideo, .duration = std::nullopt};
  EXPECT_TRUE(check_media_output(testing::kFfmpeg, testing::kFfprobe, mp4, video, state).has_value());
  fs::resize_file(mp4, fs::file_size(mp4) * 2 / 3);
  EXPECT_FALSE(check_media_output(testing::kFfmpeg, testing::kFfprobe, mp4, video, state).has_value());
}

}  // namespace
}  // namespace korvinta::media

/*
 * Tests for the pure helpers of a transcription job: the paths for the transcript and the
 * recogniser's output, the thread count, the two command lines, reading progress lines, and the
 * texts shown to the user.
 */
#include "transcribe/recognition.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvinta::transcribe {
namespace {

namespace fs = std::filesystem;

TEST(TranscriptOutputPath, LiesBesideTheMediaAndGivesTheRecogniserItsBase) {
  struct Case {
    const char* media;
    const char* output;
    const char* base;
  };
  // Only the last extension is replaced, so "archive.tar.gz" keeps ".tar". A path ending in a
  // slash has no file name and gets "speech". The base is always the output path without ".srt".
  const Case cases[] = {
      {"/v/movie.mp4", "/v/movie.recognized.srt", "/v/movie.recognized"},
      {"/v/archive.tar.gz", "/v/archive.tar.recognized.srt", "/v/archive.tar.recognized"},
      {"/v/no-extension", "/v/no-extension.recognized.srt", "/v/no-extension.recognized"},
      {"/v/.hidden", "/v/.hidden.recognized.srt", "/v/.hidden.recognized"},
      {"/v/演讲 第1集.mkv", "/v/演讲 第1集.recognized.srt", "/v/演讲 第1集.recognized"},
      {"/v/", "/v/speech.recognized.srt", "/v/speech.recognized"},
      {"movie.mp4", "movie.recognized.srt", "movie.recognized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    const fs::path output = transcript_output_path(c.media);
    EXPECT_EQ(output, fs::path(c.output));
    EXPECT_EQ(recogniser_output_base(output), fs::path(c.base));
  }
  // A video whose name takes the whole limit gets a transcript name the file system takes.
  EXPECT_EQ(transcript_output_path("/v/" + std::string(251, 'a') + ".mp4"),
            fs::path("/v/" + std::string(240, 'a') + ".recognized.srt"));
  EXPECT_EQ(work_side_output_path("/data/work/transcribe-42.wav"), fs::path("/data/work/transcribe-42.srt"));
}

TEST(RecogniserThreadCount, IsTheReportedCountUpToEightOrFourWhenUnknown) {
  // The reported count is capped at 8, and 0, meaning unknown, gives 4.
  EXPECT_EQ(recogniser_thread_count(16), 8u);
  EXPECT_EQ(recogniser_thread_count(8), 8u);
  EXPECT_EQ(recogniser_thread_count(2), 2u);
  EXPECT_EQ(recogniser_thread_count(1), 1u);
  EXPECT_EQ(recogniser_thread_count(0), 4u);
}

TEST(CommandLines, AreExactlyTheExpectedArguments) {
  // The sound is extracted as mono, 16 kHz, 16-bit PCM, and -y overwrites a leftover work file.
  EXPECT_EQ(extraction_arguments("/v/movie.mp4", "/w/transcribe-7.wav"),
            (std::vector<std::string>{"-y", "-i", "/v/movie.mp4", "-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                      "pcm_s16le", "/w/transcribe-7.wav"}));
  EXPECT_EQ(recogniser_arguments("/d/whisper/ggml-small.bin", "/w/transcribe-7.wav", "/v/movie.recognized", 8),
            (std::vector<std::string>{"-m", "/d/whisper/ggml-small.bin", "-f", "/w/transcribe-7.wav", "-l", "auto",
                                      "-osrt", "-of", "/v/movie.recognized", "-pp", "-t", "8"}));
}

TEST(WhisperProgress, ReadsThePercentAfterTheMarker) {
  struct Case {
    const char* line;
    std::optional<int> percent;
  };
  // The marker is the case-sensitive "progress =", and its first occurrence is used. Non-digits
  // after it are skipped and the first run of digits is read, so "x12y" gives 12. Values above
  // 100, overflowing digits and a missing number all give nullopt.
  const Case cases[] = {
      {"whisper_print_progress_callback: progress =  35%", 35},
      {"whisper_print_progress_callback: progress =   0%", 0},
      {"whisper_print_progress_callback: progress = 100%", 100},
      {"whisper_print_progress_callback: progress = 250%", std::nullopt},
      {"whisper_print_progress_callback: progress = 101%", std::nullopt},
      {"progress =x12y", 12},
      {"progress = about 7 of 9", 7},
      {"progress = 007%", 7},
      {"progress = 99999999999999999999999999%", std::nullopt},
      {"progress = %", std::nullopt},
      {"progress =", std::nullopt},
      {"progress=35%", std::nullopt},
      {"Progress = 35%", std::nullopt},
      {"main: processing 'a.wav' (16000 samples, 1.0 sec), 8 threads", std::nullopt},
      {"a progress = 7% and progress = 9%", 7},
      {"progress = \xE3\x80\x80 42%", 42},  // an ideographic space is trimmed as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(whisper_progress_percent(c.line), c.percent);
  }
  EXPECT_EQ(recognising_message(35), "正在识别语音… 35%");
}

TEST(ExtractionFailure, NamesASoundlessFileAndWrapsTheRest) {
  // The cancel text passes through unchanged, two known no-stream messages become one plain
  // explanation, and anything else is wrapped with a prefix.
  EXPECT_EQ(explain_extraction_failure("已取消"), "已取消");
  EXPECT_EQ(explain_extraction_failure("Output file #0 does not contain any stream"), "这个文件里没有可以识别的声音");
  EXPECT_EQ(explain_extraction_failure("Output file is empty, nothing was encoded"), "这个文件里没有可以识别的声音");
  EXPECT_EQ(explain_extraction_failure("/v/a.mp4: Invalid data found when processing input"),
            "无法提取声音：/v/a.mp4: Invalid data found when processing input");
}

}  // namespace
}  // namespace korvinta::transcribe

// The one last step of every job that writes a user's file: what it checks
// of each kind of output, and what every job answers when the output's
// folder refuses the finished file or its disk fills up.
#include "outputs/finish.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "common/write_all.hpp"
#include "support/clips.hpp"
#include "support/fs_shim.hpp"
#include "support/kept_outputs.hpp"
#include "support/temp_dir.hpp"

namespace korvinta::outputs {
namespace {
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A clip made once: a 2-second MP3, a 2-second MP4.
fs::path mp3_clip() {
  return testing::make_clip("two.mp3", testing::join({testing::sine(2), {"-c:a", "libmp3lame", "-b:a", "64k"}}));
}
fs::path mp4_clip() { return testing::mp4_with_aac(); }

std::string srt(int whole, bool last_cut = false) {
  std::string out;
  for (int i = 1; i <= whole; ++i) {
    out += std::to_string(i) + "\n00:00:0" + std::to_string(i) + ",000 --> 00:00:0" + std::to_string(i) +
           ",500\nline " + std::to_string(i) + "\n\n";
  }
  if (last_cut) out += std::to_string(whole + 1) + "\n00:00:09,000 --> 00:00:09,500\nli";
  return out;
}

class FinishTest : public ::testing::Test {
 protected:
  OutputJob job(const std::string& name, OutputCheck check) {
    return {.target = out_ / name,
            .replace = std::nullopt,
            .job = "测试任务",
            .failed = "测试失败",
            .empty = "什么也没有写",
            .check = std::move(check),
            .explain = {},
            .places = testing::places_in(data_)};
  }
  // A "program" that writes `bytes` at the name it is given.
  static auto writes(std::string bytes) {
    return [bytes = std::move(bytes)](const fs::path& file) -> RunLog {
      write_all(file, bytes);
      return std::string();
    };
  }

  testing::TempDir dir_{"finish"};
  fs::path out_ = dir_.path() / "out";
  fs::path data_ = dir_.path() / "data";
  JobState state_;

  void SetUp() override { fs::create_directories(out_); }
};

// One table of what the step checks of each kind of output. Whatever is
// refused leaves the earlier file at the name as it was and nothing beside it.
TEST_F(FinishTest, EachKindOfOutputIsCheckedBeforeItTakesItsName) {
  const std::string mp3 = read_all(mp3_clip());
  const std::string mp4 = read_all(mp4_clip());
  const MediaCheck audio{testing::kFfmpeg, testing::kFfprobe, {.kind = media::OutputKind::kAudio, .duration = 2.0}};
  const auto audio_of = [&](double seconds) {
    return MediaCheck{testing::kFfmpeg, testing::kFfprobe, {.kind = media::OutputKind::kAudio, .duration = seconds}};
  };
  const MediaCheck video{
      testing::kFfmpeg, testing::kFfprobe, {.kind = media::OutputKind::kVideo, .duration = 2.0, .or_longer = true}};
  struct Case {
    const char* what;
    std::string name;
    OutputCheck check;
    std::string written;
    std::optional<std::string> refused;  // what the failure's text says
  };
  const Case cases[] = {
      // An MP3 is a few frames longer than what it was made of: that is whole.
      {"an MP3 of the planned length", "dub.mp3", audio, mp3, std::nullopt},
      {"an MP3 0.4 s off the plan", "dub.mp3", audio_of(2.4), mp3, std::nullopt},
      {"an MP3 a second short", "dub.mp3", audio_of(3.0), mp3, "dub.mp3 没有完整写入（时长 2.0 秒，应为 3.0 秒）"},
      {"an MP3 cut in half", "dub.mp3", audio, mp3.substr(0, mp3.size() / 2), "dub.mp3 没有完整写入"},
      {"a video whose end decodes", "film.mp4", video, mp4, std::nullopt},
      {"a video cut short", "film.mp4", video, mp4.substr(0, mp4.size() * 2 / 3), "film.mp4 没有完整写入"},
      {"not media at all", "film.mp4", video, "<html>", "film.mp4 没有完整写入（文件读不出时长）"},
      {"every cue of the source", "track.srt", CueCheck{3, "轨道里"}, srt(3), std::nullopt},
      {"one cue short", "track.srt", CueCheck{3, "轨道里"}, srt(2),
       "track.srt 没有完整写入（只有 2 条完整的字幕，轨道里有 3 条）"},
      {"the last cue cut in its text", "track.srt", CueCheck{3, "轨道里"}, srt(2, true),
       "track.srt 没有完整写入（只有 2 条完整的字幕，轨道里有 3 条）"},
      {"CRLF line ends", "track.srt", CueCheck{2, "轨道里"},
       "1\r\n00:00:01,000 --> 00:00:02,000\r\na\r\n\r\n"
       "2\r\n00:00:02,000 --> 00:00:03,000\r\nb\r\n\r\n",
       std::nullopt},
      {"nothing written", "track.srt", CueCheck{0, "轨道里"}, "", "什么也没有写"},
      {"no check", "notes.txt", OutputCheck{}, "anything", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    write_all(out_ / c.name, "the earlier file");
    const auto agreed = files::replaceable_file(out_ / c.name);
    OutputJob asked = job(c.name, c.check);
    asked.replace = agreed;
    const auto placed = finish_program_output(asked, writes(c.written), state_);
    if (c.refused) {
      ASSERT_FALSE(placed.has_value());
      EXPECT_NE(placed.error().message.find(*c.refused), std::string::npos) << placed.error();
      EXPECT_EQ(read_all(out_ / c.name), "the earlier file");
      EXPECT_EQ(testing::names_in(out_), std::vector<std::string>{c.name});
    } else {
      ASSERT_TRUE(placed.has_value()) << placed.error();
      EXPECT_EQ(placed->path, out_ / c.name);
      EXPECT_EQ(read_all(out_ / c.name), c.written);
    }
  }
  EXPECT_TRUE(files::OutputLedger(data_ / "ledger", {"boot", 1, 1}).entries().empty())
      << "no temporary left written down";
}

TEST(CueCounts, OnlyWholeEntriesCountAndWebVttCuesWithoutTextDoNot) {
  EXPECT_EQ(count_whole_cues_in_text(""), 0u);
  EXPECT_EQ(count_whole_cues_in_text(srt(3)), 3u);
  EXPECT_EQ(count_whole_cues_in_text(srt(3, true)), 3u);
  EXPECT_EQ(count_whole_cues_in_text("1\n00:00:01,000 --> 00:00:02,000\nno blank line after it\n"), 1u);
  EXPECT_EQ(count_whole_cues_in_text("1\n00:00:01,000 --> 00:00:02,000\ncut in the mid"), 0u);
  EXPECT_EQ(count_whole_cues_in_text("1\n00:00:01,000 --> 00:00:02,0"), 0u);
  const testing::TempDir dir("cues");
  write_all(
      dir.path() / "a.vtt",
      "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nhello\n\n00:00:02.000 --> 00:00:03.000\n\n"
      "NOTE a note\n\n00:00:03.000 --> 00:00:04.000 align:start\nworld\nthere\n\n00:00:04.000 --> 00:00:05.000\n \n");
  EXPECT_EQ(count_vtt_cues_with_text(dir.path() / "a.vtt"), 3u) << "ffmpeg leaves the empty cue out of its SRT";
}

// Every kind of writer through the one step: a folder that refuses the
// finished file has it kept in the same place with the same words, and a
// full disk is said the same way, naming the folder.
TEST_F(FinishTest, EveryWriterKeepsARefusedOutputAndNamesAFullDiskAlike) {
  ASSERT_EQ(korvinta_fs_shim_loaded(), 1);
  const std::string bytes = srt(2);
  const auto writer = [&](const fs::path& file) -> std::expected<void, int> {
    common::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    if (const int error = common::write_all(fd.get(), bytes); error != 0) return std::unexpected(error);
    if (const int error = fd.close(); error != 0) return std::unexpected(error);
    return {};
  };
  {
    const testing::ScopedEnv read_only("KORVINTA_FS_SHIM_READ_ONLY", out_.string());
    auto by_program = finish_program_output(job("a.srt", CueCheck{2, "原字幕里"}), writes(bytes), state_);
    ASSERT_TRUE(by_program.has_value()) << by_program.error();
    testing::expect_kept_by_the_step(*by_program, data_, out_ / "a.srt", "测试任务");
    auto written = finish_written_output(job("b.srt", CueCheck{2, "原字幕里"}), writer, state_);
    ASSERT_TRUE(written.has_value()) << written.error();
    testing::expect_kept_by_the_step(*written, data_, out_ / "b.srt", "测试任务");
    auto staged = StagedOutput::open(out_, testing::places_in(data_));
    ASSERT_TRUE(staged.has_value()) << staged.error();
    write_all(staged->path() / "c.srt", bytes);
    auto downloaded = staged->finish(staged->path() / "c.srt", job("", CueCheck{2, "原字幕里"}), state_);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
    testing::expect_kept_by_the_step(*downloaded, data_, out_ / "c.srt", "测试任务");
  }
  EXPECT_EQ(read_all(data_ / "kept" / "a.srt"), bytes);

  // A second kept output of a name: beside the first, no question about it.
  {
    const testing::ScopedEnv read_only("KORVINTA_FS_SHIM_READ_ONLY", out_.string());
    auto again = finish_written_output(job("b.srt", CueCheck{2, "原字幕里"}), writer, state_);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->path, data_ / "kept" / "b-2.srt");
    EXPECT_EQ(again->taken, std::nullopt);
  }

  // A full disk: what the job writes itself is written again into the kept
  // folder; a program's failed write is said in the disk's words.
  const fs::path full = dir_.path() / "full";
  testing::SmallDisk disk(full);
  disk.leave_free(0);
  const std::string no_space = "磁盘空间不足，无法写入 " + full.string() + "。请清理出空间，或换一个保存位置。";
  OutputJob tidy = job("t.srt", CueCheck{2, "原字幕里"});
  tidy.target = full / "t.srt";
  auto kept = finish_written_output(tidy, writer, state_);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->path, data_ / "kept" / "t.srt");
  EXPECT_EQ(kept->unplaced->reason, no_space);
  EXPECT_EQ(read_all(kept->path), bytes);
  OutputJob program = job("p.mp4", OutputCheck{});
  program.target = full / "p.mp4";
  const auto failed = finish_program_output(
      program,
      [](const fs::path& file) -> RunLog {
        return std::unexpected("[mp4 @ 0x1] Error writing trailer of " + file.string() +
                               ": No space left on device\nConversion failed!");
      },
      state_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, no_space);
  EXPECT_EQ(failed.error().detail,
            "[mp4 @ 0x1] Error writing trailer of " + (full / "p.mp4").string() + ": No space left on device");
}

// yt-dlp names its result itself: a name that leads out of its own folder
// (an existing file of the user's in the output folder) is none of its
// run's, and is neither checked nor placed as the run's result.
TEST_F(FinishTest, AStagedResultOutsideItsOwnFolderIsNoneOfTheRuns) {
  write_all(out_ / "theirs.mp4", "the user's video");
  auto staged = StagedOutput::open(out_, testing::places_in(data_));
  ASSERT_TRUE(staged.has_value()) << staged.error();
  for (const fs::path& named : {out_ / "theirs.mp4", staged->path() / ".." / "theirs.mp4"}) {
    const auto placed = staged->finish(named, job("", OutputCheck{}), state_);
    ASSERT_FALSE(placed.has_value()) << named;
    EXPECT_EQ(read_all(out_ / "theirs.mp4"), "the user's video");
  }
  EXPECT_EQ(testing::names_in(out_).size(), 2u) << "the user's file and the run's own folder";
}

}  // namespace
}  // namespace korvinta::outputs

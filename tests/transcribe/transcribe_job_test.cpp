/*
 * Runs the transcription job end to end on real ffmpeg clips, through transcribe_media_job and
 * through the registered commands. A scripted whisper-cli from tests/fakes writes what it was run
 * with into files under root_, and the tests read those files back with lines_of and wav_format.
 * TranscribeJobTest's SetUp points PATH, the model size and those record files at the temporary
 * home. Each test shares one ProgressRecorder and one JobState with the job. FirstRecognitionTest
 * adds a loopback server with a release listing, an archive and a model, so downloading and digest
 * checking run without the network.
 */
#include "transcribe/transcribe_job.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.hpp"
#include "commands/command_harness.hpp"
#include "common/crypto.hpp"
#include "fakes/loopback_server.hpp"
#include "files/file_identity.hpp"
#include "net/proxy.hpp"
#include "platform/app_folders.hpp"
#include "process/runner.hpp"
#include "support/background_job.hpp"
#include "support/fs_shim.hpp"
#include "support/wait.hpp"
#include "transcribe/commands.hpp"
#include "transcribe/components.hpp"
#include "transcribe/recognition.hpp"
#include "transcribe_fixture.hpp"

namespace korvinta::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProgressRecorder;
using testing::read_file;
using testing::write_file;

// Holds only the four fmt fields the tests check: audio format code, channel count, samples per
// second and bits per sample.
struct WavFormat {
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

// The "fmt " chunk of a RIFF/WAVE file, or nothing when the header is not one.
std::optional<WavFormat> wav_format(std::string_view bytes) {
  // A RIFF/WAVE header is "RIFF", a 4-byte size, then "WAVE", so anything under 12 bytes, or with
  // other tags, is not a WAVE.
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
  // Reads little-endian, with byte at as the low half: bytes 0x40 0x1F give 0x1F40, that is 8000.
  // The unsigned char casts stop bytes above 0x7F from sign-extending.
  auto u16 = [&](size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
  };
  // Two little-endian halves, low first: bytes 80 3E 00 00 give 0x3E80, that is 16000.
  auto u32 = [&](size_t at) {
    return static_cast<std::uint32_t>(u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16);
  };
  // Chunks follow the 12-byte header, each an 8-byte id and size and then its body; the walk stops
  // when no full chunk header is left.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    // The fmt body needs at least 16 bytes: format at +8, channels at +10, sample rate at +12,
    // then byte rate and block align, and bits per sample at +22.
    if (bytes.substr(at, 4) == "fmt " && at + 8 + 16 <= bytes.size()) {
      return WavFormat{u16(at + 8), u16(at + 10), u32(at + 12), u16(at + 22)};
    }
    // A chunk of odd size is padded to an even length, so a 25-byte chunk starting at 12 puts the
    // next one at 12+8+25+1 = 46.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// Splits on newlines, and getline adds no empty last line after a trailing newline, so a record
// ending in a newline gives exactly its lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TranscribeJobTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    // The base setup comes first because root_ is used below. Putting root_/bin ahead of the
    // system folders on PATH lets a test shadow ffmpeg or add whisper-cli. The model size of 16 is
    // the length of every model file written and served here. Clearing LD_LIBRARY_PATH keeps an
    // outer value out of what the recogniser records.
    TempHomeTest::SetUp();
    // ffmpeg from the system; no whisper-cli anywhere on PATH.
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("KORVINTA_TEST_MODEL_SIZE", "16", 1);
    ::setenv("KORVINTA_FAKE_WHISPER_ARGS", (root_ / "whisper-args.txt").c_str(), 1);
    ::setenv("KORVINTA_FAKE_WHISPER_COPY_INPUT", (root_ / "input-copy.wav").c_str(), 1);
    ::unsetenv("KORVINTA_FAKE_WHISPER_MODE");
    ::unsetenv("LD_LIBRARY_PATH");
    // The download sources are set empty rather than unset, so values from the outer environment
    // never reach the job; FirstRecognitionTest sets its own afterwards.
    for (const char* name :
         {"KORVINTA_TEST_URL_WHISPER", "KORVINTA_TEST_URL_WHISPER_RELEASE", "KORVINTA_TEST_SHA256_WHISPER",
          "KORVINTA_TEST_URL_MODEL", "KORVINTA_TEST_URL_MODEL_MIRROR"}) {
      ::setenv(name, "", 1);
    }
    // A new recorder for each test, so events() and saw() see only this test's jobs.
    sink_ = std::make_shared<ProgressRecorder>();
    videos_ = root_ / "videos";
    fs::create_directories(videos_);
  }

  // Gives the job a ready recogniser in whisper_: the script from the source tree and a 16-byte
  // model, overwriting any earlier copies.
  void install_fake_recogniser() {
    fs::create_directories(whisper_);
    fs::copy_file(fs::path(KORVINTA_SOURCE_DIR) / "tests/fakes/whisper-cli", whisper_ / "whisper-cli",
                  fs::copy_options::overwrite_existing);
    write_file(whisper_ / "ggml-small.bin", std::string(16, 'm'));
  }

  // A short clip made by ffmpeg: a test picture, with a tone unless `silent`.
  fs::path make_clip(const std::string& name, bool with_sound = true) {
    const fs::path clip = videos_ / name;
    // A 64x48 test pattern at 10 frames per second for one second; with sound, a 440 Hz sine is
    // added as a second input, and -shortest ends the file at the shorter of the two.
    std::vector<std::string> args{"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};
    if (with_sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-shortest"});
    args.insert(args.end(), {"-pix_fmt", "yuv420p", clip.string()});
    // A JobState of its own, so the fixture's state_ and its cancel flag play no part in making
    // the clip.
    JobState state;
    auto made = process::run_process_captured(process::Command{"/usr/bin/ffmpeg", args, std::nullopt, {}}, state);
    // A failed ffmpeg marks the test failed but still returns the path, so the caller's later
    // checks show what is missing.
    EXPECT_TRUE(made.has_value()) << made.error();
    return clip;
  }

  std::expected<std::string, std::string> run(const std::string& media, const std::string& proxy = "",
                                              const TranscriptTarget& target = {}) {
    // Only the placed file's path is kept; an error's text passes through unchanged, because the
    // tests compare it exactly.
    auto placed = transcribe_media_job(sink_, state_, media, proxy, target);
    if (!placed) return std::unexpected(std::move(placed.error()));
    return placed->path.string();
  }

  // In this run's work folder, the one the job finds.
  fs::path work_file() const {
    const auto work = platform::work_dir();
    EXPECT_TRUE(work.has_value()) << work.error();
    // The job's work folder is a subfolder of data/korvinta/work under the temporary home.
    EXPECT_EQ(work.value_or(fs::path()).parent_path(), root_ / "data" / "korvinta" / "work");
    // The temporary sound is named by the process id, which the job shares because it runs in this
    // process.
    return work.value_or(fs::path()) / ("transcribe-" + std::to_string(::getpid()) + ".wav");
  }

  std::shared_ptr<ProgressRecorder> sink_;
  // Shared by every run and BackgroundJob in a test; tests set cancel_requested on it and read
  // child_pid from it.
  JobState state_;
  fs::path videos_;
};

TEST_F(TranscribeJobTest, RecognisesTheSoundIntoSubtitlesBesideTheMedia) {
  install_fake_recogniser();
  const fs::path clip = make_clip("movie.mp4");
  // Spaces and a tab around the path show that the job trims its input.
  auto result = run("  " + clip.string() + "\t");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (videos_ / "movie.recognized.srt").string());
  EXPECT_NE(read_file(*result).find("你好，世界"), std::string::npos);

  const auto recorded = lines_of(read_file(root_ / "whisper-args.txt"));
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], whisper_.string());  // working folder
  EXPECT_EQ(recorded[1], whisper_.string());  // its libraries beside it
  // From the third line on, the record holds one argument per line.
  const std::vector<std::string> args(recorded.begin() + 2, recorded.end());
  // Derived from this machine's core count through the job's own function, so the expected
  // arguments hold on any machine.
  const unsigned threads = recogniser_thread_count(std::thread::hardware_concurrency());
  // -f gets the extracted sound. -of gets the work file without its .wav extension, as the base
  // name the srt is written under.
  EXPECT_EQ(args,
            (std::vector<std::string>{"-m", (whisper_ / "ggml-small.bin").string(), "-f", work_file().string(), "-l",
                                      "auto", "-osrt", "-of", fs::path(work_file()).replace_extension().string(), "-pp",
                                      "-t", std::to_string(threads)}));

  // The recogniser's copy of its input shows what the extraction produced.
  const auto format = wav_format(read_file(root_ / "input-copy.wav"));
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->format, 1);  // PCM
  EXPECT_EQ(format->channels, 1);
  EXPECT_EQ(format->sample_rate, 16000u);
  EXPECT_EQ(format->bits, 16);
  // The temporary sound is deleted once the subtitles are placed.
  EXPECT_FALSE(fs::exists(work_file()));

  // The run opens with the extraction message and no percent, passes the recogniser's progress
  // through as text (including its 35% line), and ends with the done message at 100.
  const auto events = sink_->events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().message, "正在提取声音…");
  EXPECT_EQ(events.front().percent, std::nullopt);
  EXPECT_TRUE(sink_->saw("正在识别语音…"));
  EXPECT_TRUE(sink_->saw("正在识别语音… 35%"));
  EXPECT_EQ(events.back().message, "字幕已识别");
  EXPECT_EQ(events.back().percent, 100.0);
  EXPECT_FALSE(sink_->foreign());
}

TEST_F(TranscribeJobTest, AVideoWithoutSoundHasNothingToRecognise) {
  install_fake_recogniser();
  const fs::path clip = make_clip("silent.mp4", false);
  // A clip with no audio stream gets its own message before the recogniser is reached.
  EXPECT_EQ(run(clip.string()).error(), "这个文件里没有可以识别的声音");
  EXPECT_FALSE(fs::exists(videos_ / "silent.recognized.srt"));
  EXPECT_FALSE(fs::exists(root_ / "whisper-args.txt"));  // the recogniser never ran
  EXPECT_FALSE(fs::exists(work_file()));
}

TEST_F(TranscribeJobTest, AMissingFileOrAFolderIsRefusedFirst) {
  install_fake_recogniser();
  // A missing file, a folder and a path of only spaces all get the same refusal.
  EXPECT_EQ(run((videos_ / "nothing.mp4").string()).error(), "找不到要识别的文件");
  EXPECT_EQ(run(videos_.string()).error(), "找不到要识别的文件");
  EXPECT_EQ(run("   ").error(), "找不到要识别的文件");
  // Through a link of the output's name the subtitles would replace the media.
  write_file(videos_ / "talk.mp4", "media");
  fs::create_symlink(videos_ / "talk.mp4", videos_ / "talk.recognized.srt");
  // The output name resolves to the media itself, so the job refuses, and the media's bytes stay
  // as they were.
  EXPECT_EQ(run((videos_ / "talk.mp4").string()).error(), "字幕文件不能和要识别的文件相同");
  EXPECT_EQ(read_file(videos_ / "talk.mp4"), "media");
  // All of these refusals come before any progress is reported.
  EXPECT_TRUE(sink_->events().empty());
}

// A media file whose name is no UTF-8: the answer names the subtitles by
// their very bytes, so the page can load them.
TEST_F(TranscribeJobTest, TheAnswerKeepsTheBytesOfAName) {
  install_fake_recogniser();
  // \xE9 alone is not valid UTF-8; the path is built and compared as raw bytes.
  const fs::path clip = make_clip("caf\xE9.mp4");
  auto result = run(clip.string());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (videos_ / "caf\xE9.recognized.srt").string());
  EXPECT_TRUE(fs::is_regular_file(*result));
}

TEST_F(TranscribeJobTest, WhatTheRecogniserLeavesDecidesTheAnswer) {
  install_fake_recogniser();
  const fs::path clip = make_clip("talk.mkv");
  const fs::path output = videos_ / "talk.recognized.srt";

  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "none", 1);
  // Mode "none" makes the recogniser end without writing any srt.
  EXPECT_EQ(run(clip.string()).error(), "识别结束了，但没有生成字幕");

  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "fail", 1);
  auto failed = run(clip.string());
  ASSERT_FALSE(failed.has_value());
  // In mode "fail", the error is a fixed prefix followed by the end of the recogniser's output,
  // here the two lines it printed.
  EXPECT_TRUE(failed.error().starts_with("语音识别失败：")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with("whisper_full_with_state: failed to encode\nerror: failed to process audio"))
      << failed.error();
  // A failed run leaves nothing at the output.
  EXPECT_FALSE(fs::exists(output));

  // An older recogniser that writes beside its input: the file is moved.
  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "worksrt", 1);
  auto moved = run(clip.string());
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_NE(read_file(output).find("second line"), std::string::npos);
  // After the move, neither the srt left beside the work sound nor the work sound remains.
  EXPECT_FALSE(fs::exists(work_file().replace_extension("srt")));
  EXPECT_FALSE(fs::exists(work_file()));
}

TEST_F(TranscribeJobTest, SubtitlesOfAnEarlierRunAreNeverTheAnswerAndAreKept) {
  install_fake_recogniser();
  const fs::path clip = make_clip("movie.mp4");
  const fs::path output = videos_ / "movie.recognized.srt";
  write_file(output, "1\n00:00:00,000 --> 00:00:01,000\nold\n");
  // An old subtitle file at the usual output and a stale srt where the recogniser writes its
  // result; neither may be taken as the answer.
  write_file(work_file().replace_extension("srt"), "1\n00:00:00,000 --> 00:00:01,000\nstale\n");

  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "none", 1);
  EXPECT_EQ(run(clip.string()).error(), "识别结束了，但没有生成字幕");
  EXPECT_EQ(read_file(output), "1\n00:00:00,000 --> 00:00:01,000\nold\n");
  // A recognition that fails leaves the earlier file as it was.
  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "fail", 1);
  EXPECT_TRUE(run(clip.string()).error().starts_with("语音识别失败："));
  EXPECT_EQ(read_file(output), "1\n00:00:00,000 --> 00:00:01,000\nold\n");
  // Only the clip and the earlier subtitles remain: the failed runs left no other file.
  EXPECT_EQ(std::distance(fs::directory_iterator(videos_), fs::directory_iterator()), 2) << "the media and the file";

  // One that succeeds goes beside the earlier file, unless the user agreed
  // to replace that very file.
  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "srt", 1);
  // The usual name is taken, so the new file gets the -2 suffix and the earlier one is untouched.
  EXPECT_EQ(run(clip.string()), (videos_ / "movie.recognized-2.srt").string());
  EXPECT_EQ(read_file(output), "1\n00:00:00,000 --> 00:00:01,000\nold\n");
  // replace carries the identity of the existing file, and only with it does the job write over
  // that file.
  ASSERT_TRUE(run(clip.string(), "", {.replace = files::replaceable_file(output)}).has_value());
  EXPECT_NE(read_file(output).find("你好，世界"), std::string::npos);
}

TEST_F(TranscribeJobTest, CancellingEndsTheJobWithTheCancelText) {
  install_fake_recogniser();
  const fs::path clip = make_clip("long.mp4");

  // Cancelled before ffmpeg starts: the extraction answers it unwrapped.
  state_.cancel_requested = true;
  // The cancel text comes back before the recogniser is reached.
  EXPECT_EQ(run(clip.string()).error(), "已取消");
  EXPECT_FALSE(fs::exists(root_ / "whisper-args.txt"));
  state_.cancel_requested = false;

  // Cancelled while ffmpeg runs: "已取消" itself, not an extraction failure.
  fs::create_directories(root_ / "bin");
  // A shell ffmpeg that only sleeps, found before /usr/bin on PATH, keeps the extraction running
  // long enough to cancel; ffprobe is linked to the system one, so only ffmpeg changes.
  write_file(root_ / "bin" / "ffmpeg", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(root_ / "bin" / "ffmpeg", fs::perms::owner_all);
  fs::create_symlink("/usr/bin/ffprobe", root_ / "bin" / "ffprobe");
  korvinta::testing::BackgroundJob extracting(state_, [&] { return run(clip.string()); });
  // Waits for the extraction message and a recorded child pid, or for the job to end. The second
  // case ends the wait early, and the next assertion prints the job's error.
  ASSERT_TRUE(korvinta::testing::wait_until(20s, "ffmpeg to extract the sound", [&] {
    return (sink_->saw("正在提取声音…") && state_.child_pid.load() != 0) || extracting.ended();
  }));
  ASSERT_FALSE(extracting.ended()) << extracting.get().error();
  // The cancel has to end the sleeping child well before its 30 seconds are up.
  state_.cancel_requested = true;
  ASSERT_EQ(extracting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(extracting.get().error(), "已取消");
  // Removing the folder brings back the system ffmpeg for the recogniser phase.
  fs::remove_all(root_ / "bin");
  state_.cancel_requested = false;

  // Cancelled while the recogniser runs.
  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "hang", 1);
  korvinta::testing::BackgroundJob running(state_, [&] { return run(clip.string()); });
  ASSERT_TRUE(korvinta::testing::wait_until(20s, "the recogniser's first progress",
                                            [&] { return sink_->saw("正在识别语音… 5%") || running.ended(); }));
  ASSERT_FALSE(running.ended()) << running.get().error();
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "已取消");
  // After the cancel, the work sound is deleted and child_pid is back to 0.
  EXPECT_FALSE(fs::exists(work_file()));
  EXPECT_EQ(state_.child_pid.load(), 0u);
}

TEST_F(TranscribeJobTest, WithoutARecogniserOrASourceTheUserIsToldToInstallOne) {
  const fs::path clip = make_clip("movie.mp4");
  // With no recogniser and empty download sources, the job tries to download one and reports the
  // failure, naming whisper-cli.
  auto result = run(clip.string());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("下载语音识别程序失败：")) << result.error();
  EXPECT_NE(result.error().find("whisper-cli"), std::string::npos);
}

TEST_F(TranscribeJobTest, StatusIsReadyWhenTheRecogniserAndAModelFileExist) {
  EXPECT_FALSE(transcribe_ready());
  install_fake_recogniser();
  EXPECT_TRUE(transcribe_ready());
  write_file(whisper_ / "ggml-small.bin", "short");  // its size plays no part here
  EXPECT_TRUE(transcribe_ready());
  // Without the model file, the recogniser alone does not make the job ready.
  fs::remove(whisper_ / "ggml-small.bin");
  EXPECT_FALSE(transcribe_ready());
  // A recogniser on PATH counts as well.
  write_file(whisper_ / "ggml-small.bin", "m");
  fs::create_directories(root_ / "bin");
  // Moved onto PATH, the recogniser still counts for readiness, while whisper_cli_path reports
  // nothing.
  fs::rename(whisper_ / "whisper-cli", root_ / "bin" / "whisper-cli");
  EXPECT_TRUE(transcribe_ready());
  EXPECT_EQ(whisper_cli_path(), std::nullopt);
}

TEST_F(TranscribeJobTest, TheCommandsAnswerThroughTheDispatcher) {
  commands::testing::CommandHarness harness;
  register_commands(harness.table);
  const auto status = harness.call("transcribe_status");
  EXPECT_TRUE(status.ok);
  // Nothing is installed yet, so the status is false.
  EXPECT_EQ(status.json, R"({"ready":false})");

  install_fake_recogniser();
  const fs::path clip = make_clip("movie.mp4");
  const auto bad_proxy =
      harness.call("transcribe_media", nlohmann::json{{"mediaPath", clip.string()}, {"proxy", "ftp://host"}});
  EXPECT_FALSE(bad_proxy.ok);
  // An ftp proxy is refused with the proxy parser's own error text.
  EXPECT_EQ(bad_proxy.text(), net::normalize_proxy("ftp://host").error());

  const auto no_proxy = harness.call("transcribe_media", nlohmann::json{{"mediaPath", clip.string()}});
  EXPECT_FALSE(no_proxy.ok);
  // proxy is a required key, even though it may be empty.
  EXPECT_EQ(no_proxy.text(),
            "invalid args `proxy` for command `transcribe_media`: command transcribe_media missing required key proxy");

  // A busy slot refuses before the media path is looked at.
  harness.state->job_running = true;
  const auto busy = harness.call("transcribe_media", nlohmann::json{{"mediaPath", "/nowhere"}, {"proxy", ""}});
  EXPECT_EQ(busy.text(), "已有任务正在进行，请等待结束或取消。");
  harness.state->job_running = false;

  const fs::path output = videos_ / "movie.recognized.srt";
  // A proxy of only spaces is accepted, and the job runs to the end.
  const auto done = harness.call("transcribe_media", nlohmann::json{{"mediaPath", clip.string()}, {"proxy", "   "}});
  ASSERT_TRUE(done.ok) << done.json;
  // The reply carries the placed path and the identity text of the written file.
  EXPECT_EQ(
      nlohmann::json::parse(done.json),
      (nlohmann::json{{"path", output.string()}, {"fileId", files::identity_text(*files::replaceable_file(output))}}));
  EXPECT_EQ(harness.call("transcribe_status").json, R"({"ready":true})");

  // Another name the user chose over replacing the usual one, and the usual
  // one replaced once they agreed to.
  const fs::path other = videos_ / "movie.recognized-2.srt";
  const auto elsewhere = harness.call(
      "transcribe_media", nlohmann::json{{"mediaPath", clip.string()}, {"proxy", ""}, {"outputPath", other.string()}});
  ASSERT_TRUE(elsewhere.ok) << elsewhere.json;
  EXPECT_EQ(nlohmann::json::parse(elsewhere.json)["path"], other.string());
  // An outputPath that does not end in .srt is refused.
  EXPECT_EQ(harness
                .call("transcribe_media", nlohmann::json{{"mediaPath", clip.string()},
                                                         {"proxy", ""},
                                                         {"outputPath", (videos_ / "movie.txt").string()}})
                .text(),
            "只能保存 .srt 字幕");
  // The usual file now holds other bytes; overwriteId with its identity lets the job replace it.
  write_file(output, "mine");
  const auto over = harness.call(
      "transcribe_media", nlohmann::json{{"mediaPath", clip.string()},
                                         {"proxy", ""},
                                         {"overwriteId", files::identity_text(*files::replaceable_file(output))}});
  ASSERT_TRUE(over.ok) << over.json;
  EXPECT_EQ(nlohmann::json::parse(over.json)["path"], output.string());
  EXPECT_NE(read_file(output).find("你好，世界"), std::string::npos);
}

// The publisher's release on loopback: the Linux archive with the stand-in
// recogniser, the release's listing with its digest, and a model of 16 bytes.
class FirstRecognitionTest : public TranscribeJobTest {
 protected:
  static constexpr const char* kAsset = "whisper-bin-ubuntu-x64.tar.gz";
  void SetUp() override {
    TranscribeJobTest::SetUp();
    // The listing's digest is made from archive_. served_ starts as the same bytes, so a test can
    // change what is downloaded without changing the digest.
    archive_ = testing::make_tar_gz(testing::release_like_entries());
    served_ = archive_;
    listing_ = testing::release_listing_for(archive_);
    auto& s = server_.server();
    // Each handler counts its hits, so tests can tell whether the listing or the archive was
    // fetched.
    s.Get(std::string("/download/v1.9.3/") + kAsset, [this](const httplib::Request&, httplib::Response& res) {
      ++archive_hits_;
      res.set_content(served_, "application/octet-stream");
    });
    s.Get("/releases/tags/v1.9.3", [this](const httplib::Request&, httplib::Response& res) {
      ++listing_hits_;
      res.set_content(listing_, "application/json");
    });
    // Serves 16 bytes, the model size set in the base SetUp.
    s.Get("/ggml-small.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(16, 'm'), "application/octet-stream");
    });
    server_.start();
    ::setenv("KORVINTA_TEST_URL_WHISPER", server_.url(std::string("/download/v1.9.3/") + kAsset).c_str(), 1);
    ::setenv("KORVINTA_TEST_URL_WHISPER_RELEASE", server_.url("/releases/tags/v1.9.3").c_str(), 1);
    ::setenv("KORVINTA_TEST_URL_MODEL", server_.url("/ggml-small.bin").c_str(), 1);
  }
  void TearDown() override {
    // The server is stopped first, so no handler runs while the fixture is torn down.
    server_.stop();
    TranscribeJobTest::TearDown();
  }
  // The names now in whisper_.
  std::set<std::string> whisper_listing() const { return testing::folder_names(whisper_); }

  std::string archive_;
  std::string served_;
  std::string listing_;
  // Atomic because the handlers write these counts while the test thread reads them.
  std::atomic<int> archive_hits_{0};
  std::atomic<int> listing_hits_{0};
  korvinta::testing::LoopbackServer server_;
};

TEST_F(FirstRecognitionTest, DownloadsChecksAndUnpacksTheRecogniserThenRecognises) {
  commands::testing::CommandHarness harness;
  register_commands(harness.table);
  EXPECT_EQ(harness.call("transcribe_status").json, R"({"ready":false})");

  const fs::path clip = make_clip("movie.mp4");
  const auto done = harness.call("transcribe_media", nlohmann::json{{"mediaPath", clip.string()}, {"proxy", ""}});
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_EQ(nlohmann::json::parse(done.json)["path"], (videos_ / "movie.recognized.srt").string());
  EXPECT_NE(read_file(videos_ / "movie.recognized.srt").find("你好，世界"), std::string::npos);
  EXPECT_EQ(harness.call("transcribe_status").json, R"({"ready":true})");
  // The first recognition fetches the listing once and the archive once.
  EXPECT_EQ(listing_hits_.load(), 1);
  EXPECT_EQ(archive_hits_.load(), 1);

  // The unpacked stand-in ran in its folder, with its libraries beside it.
  const auto recorded = lines_of(read_file(root_ / "whisper-args.txt"));
  ASSERT_GE(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], whisper_.string());
  EXPECT_EQ(recorded[1], whisper_.string());
  // whisper_ holds exactly the archive's entries plus the downloaded model.
  EXPECT_EQ(whisper_listing(), [] {
    auto names = testing::release_like_names();
    names.insert("ggml-small.bin");
    return names;
  }());

  // The second recognition finds it: nothing is downloaded again.
  ASSERT_TRUE(run(clip.string()).has_value());
  // The counts are unchanged after the second run.
  EXPECT_EQ(listing_hits_.load(), 1);
  EXPECT_EQ(archive_hits_.load(), 1);
}

TEST_F(FirstRecognitionTest, ARefusedDownloadLeavesNothingAndTheUsersOwnRecogniserStillRuns) {
  const fs::path clip = make_clip("movie.mp4");
  // Flipping one bit in the middle of the served archive makes its SHA-256 differ from the one in
  // the listing.
  served_[served_.size() / 2] ^= 0x01;
  auto refused = run(clip.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("下载到的语音识别程序校验不符（SHA-256 ")) << refused.error();
  // The refused archive leaves whisper_ empty: nothing is unpacked and nothing is kept.
  EXPECT_EQ(whisper_listing(), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(root_ / "whisper-args.txt"));

  // A listing whose entry has an empty digest; the job will not install what it cannot check.
  listing_ = testing::release_listing({{kAsset, ""}});
  refused = run(clip.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "语音识别程序的发布清单没有给出 whisper-bin-ubuntu-x64.tar.gz 的 SHA-256，无法校验，没有安装。");
  EXPECT_EQ(whisper_listing(), std::set<std::string>{});

  // A recogniser the user installed is looked for first, and no download
  // stands in its way.
  fs::create_directories(root_ / "bin");
  fs::copy_file(fs::path(KORVINTA_SOURCE_DIR) / "tests/fakes/whisper-cli", root_ / "bin" / "whisper-cli");
  // The user's recogniser on PATH is used, so the archive count stays the same, and only the model
  // is downloaded into whisper_.
  const int archive_hits = archive_hits_.load();
  auto result = run(clip.string());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(archive_hits_.load(), archive_hits);
  EXPECT_EQ(whisper_listing(), std::set<std::string>{"ggml-small.bin"});
}

// A folder that cannot take the subtitles is said before anything is
// downloaded or run: the recognition would be for nothing.
TEST_F(FirstRecognitionTest, AFullFolderIsSaidBeforeTheRecogniserIsFetched) {
  const fs::path clip = make_clip("movie.mp4");
  korvinta::testing::SmallDisk disk(root_ / "full");
  // A disk with no free space, holding the target folder.
  disk.leave_free(0);
  const auto refused = run(clip.string(), "", {.path = (disk.path() / "movie.srt").string(), .replace = {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "磁盘空间不足，无法写入 " + disk.path().string() + "。请清理出空间，或换一个保存位置。");
  // Neither the listing nor the archive was fetched.
  EXPECT_EQ(listing_hits_.load(), 0);
  EXPECT_EQ(archive_hits_.load(), 0);
  EXPECT_FALSE(fs::exists(root_ / "whisper-args.txt"));
  // Only an entry named filler remains; the job wrote nothing there.
  for (const auto& entry : fs::directory_iterator(disk.path())) EXPECT_EQ(entry.path().filename(), "filler");
}

TEST(TranscribeCommands, AreRegisteredWithTheirKinds) {
  commands::CommandTable table;
  register_commands(table);
  ASSERT_NE(table.find("transcribe_status"), nullptr);
  // It may search PATH, so it never runs on the window's thread.
  EXPECT_EQ(table.find("transcribe_status")->kind, commands::CommandTable::Kind::kBlocking);
  ASSERT_NE(table.find("transcribe_media"), nullptr);
  // transcribe_media is registered as a job.
  EXPECT_EQ(table.find("transcribe_media")->kind, commands::CommandTable::Kind::kJob);
}

}  // namespace
}  // namespace korvinta::transcribe

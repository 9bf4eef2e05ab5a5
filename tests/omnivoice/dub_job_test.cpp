// The dubbing job run for real: dub.py in the voice environment made by the
// fake uv, the stub OmniVoice speaking with espeak-ng at 24 kHz, and the
// system's ffmpeg for the references, the assembly and the output.
#include "omnivoice/dub_job.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "audio_measure.hpp"
#include "commands/command_harness.hpp"
#include "common/crypto.hpp"
#include "common/file_names.hpp"
#include "files/file_identity.hpp"
#include "omnivoice/commands.hpp"
#include "omnivoice/dub_cache.hpp"
#include "omnivoice/dub_mix.hpp"
#include "omnivoice/separation.hpp"
#include "omnivoice/separator.hpp"
#include "omnivoice/voice_sample.hpp"
#include "platform/app_folders.hpp"
#include "process/probe.hpp"
#include "support/background_job.hpp"
#include "support/file_spellings.hpp"
#include "support/fs_shim.hpp"
#include "support/wait.hpp"
#include "voice_fixture.hpp"

namespace korvinta::omnivoice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvinta::testing::BackgroundJob;
using korvinta::testing::wait_until;
using nlohmann::json;
using testing::processes_mentioning;
using testing::ProgressRecorder;
using testing::read_file;
using testing::write_file;

std::string run_ok(const std::string& program, std::vector<std::string> args) {
  auto done = process::run_probe({.program = program, .args = std::move(args), .time_limit = 60s});
  EXPECT_TRUE(done && done->succeeded()) << program << (done ? done->stderr_text : done.error());
  return done ? done->stdout_text : std::string();
}

// ffprobe prints the container duration as a bare number and a newline, such as "10.008000";
// std::stod stops at the newline. If the probe fails, run_ok hands back an empty string, and
// std::stod then throws instead of returning a number.
double duration_of(const fs::path& file) {
  return std::stod(run_ok("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", file.string()}));
}

// The expectations below show one CSV line per stream, with the codec name before the type:
// "h264,video" and then "aac,audio" for an H.264 and AAC file.
std::string streams_of(const fs::path& file) {
  return run_ok("ffprobe",
                {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", file.string()});
}

// Integrated loudness in LUFS, as loudnorm measures it.
double loudness_of(const fs::path& file) {
  // loudnorm with print_format=json only measures here, and the output goes to the null muxer. The
  // measurement JSON comes on stderr, and parse_loudness_measurement reads it from there.
  auto done = process::run_probe({.program = "ffmpeg",
                                  .args = {"-hide_banner", "-i", file.string(), "-af",
                                           "loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json", "-f", "null", "-"},
                                  .time_limit = 60s});
  const auto m = parse_loudness_measurement(done ? done->stderr_text : "");
  EXPECT_TRUE(m);
  // A missing measurement records a non-fatal failure and gives 0, so the calling assertion still
  // runs and reports its own difference.
  return m ? m->input_i : 0;
}

// The fake OmniVoice and fake separator log one JSON object per line. Each line is parsed on its
// own, and empty text gives no entries.
std::vector<json> lines_of(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// The fixture builds one voice environment and one fake separator for the whole suite. Each test
// links its own home_ to that environment and points the fakes' logs into its own root_. Because
// the link is shared, SetUp and TearDown reset the parts that tests change: the model ref, the
// separator's ready.json, the separated cache and the saved samples.
class DubJobTest : public testing::VoiceHomeTest {
 protected:
  static void SetUpTestSuite() {
    // One environment for the suite; each test copies nothing but uses it in place.
    suite_root_ = fs::temp_directory_path() / ("korvinta-dub-env-" + std::to_string(::getpid()));
    testing::make_voice_environment(suite_root_ / "omnivoice");
    testing::install_fake_separator(suite_root_ / "omnivoice", kSeparatorSum);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the suite teardown.
    fs::remove_all(suite_root_, ec);
  }
  void SetUp() override {
    VoiceHomeTest::SetUp();
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // The fakes' hang, fail and CUDA switches are environment variables, so a value set by one
    // test would reach the next test unless it is cleared here.
    for (const char* name : {"KORVINTA_FAKE_OMNIVOICE_FAIL", "KORVINTA_FAKE_OMNIVOICE_HANG", "KORVINTA_FAKE_TORCH_CUDA",
                             "KORVINTA_FAKE_DEMUCS_HANG"}) {
      ::unsetenv(name);
    }
    ::setenv("KORVINTA_FAKE_OMNIVOICE_LOG", (root_ / "omnivoice.log").c_str(), 1);
    ::setenv("KORVINTA_FAKE_DEMUCS_LOG", (root_ / "demucs.log").c_str(), 1);
    fs::create_directories(home_.parent_path());
    // home_ becomes a symlink to the shared environment. Anything a test writes under home_
    // therefore lands in the suite folder and outlives the test, unless the fixture removes it.
    fs::create_directory_symlink(suite_root_ / "omnivoice", home_);
    // The presence of this ref file marks the model as downloaded.
    // MissingModelIsSaidWithoutTheProtocolWord removes it to get the missing-model message.
    model_ref_ = home_ / "hf/hub/models--k2-fsa--OmniVoice/refs/main";
    write_file(model_ref_, "r1");
    // installed.json marks OmniVoice as installed for the CPU, and the fake's load call reports
    // that device back in its log.
    write_file(home_ / "installed.json", R"({"device":"cpu","endpoint":""})");
    // Every test starts with the separator installed and nothing separated yet.
    write_file(home_ / "separator/ready.json",
               R"({"file":"955717e8-8726e21a.th","sha256":")" + std::string(kSeparatorSum) + "\"}");
    // The separated backgrounds sit in the shared environment. Removing them means no test finds a
    // background cached by an earlier one.
    fs::remove_all(home_ / "separated");
    sink_ = std::make_shared<ProgressRecorder>();
    // The job reports its progress through app_, so storing the recorder there lets the tests read
    // every message and percentage.
    app_ = sink_;
    // out_ is only named here and not created, so tests can check that a refused request made no
    // output folder.
    out_ = root_ / "out";
  }
  void TearDown() override {
    std::error_code ec;
    // Both the model ref and the samples live in the shared environment through the symlink, so
    // they are removed here.
    fs::remove(model_ref_, ec);
    fs::remove_all(home_ / "samples", ec);
    VoiceHomeTest::TearDown();
  }

  // These defaults give an MP3 of the "female" voice at out_/配音.mp3. Tests change single fields
  // from there.
  DubRequest request(std::vector<DubCue> cues, bool continuous = false) {
    DubRequest r;
    r.output_path = (out_ / "配音.mp3").string();
    r.voice = "female";
    r.audio_only = true;
    r.continuous = continuous;
    r.cues = std::move(cues);
    return r;
  }
  std::expected<std::string, common::Failure> dub(const DubRequest& r) {
    // dub_video_job returns where the file was placed, or a Failure. The tests compare a Failure
    // directly with a message string, or with a Failure that has a message and a detail.
    auto placed = dub_video_job(app_, state_, r);
    if (!placed) return std::unexpected(std::move(placed.error()));
    return placed->path.string();
  }
  // In this run's work folder, the one the job finds.
  fs::path dub_dir() {
    // The job's work folder comes from platform::work_dir. The check below ties it to this test's
    // root_, so the existence checks look at the folder the job really used.
    const auto work = platform::work_dir();
    EXPECT_TRUE(work.has_value()) << work.error();
    EXPECT_EQ(work.value_or(fs::path()).parent_path(), root_ / "data" / "korvinta" / "work");
    return work.value_or(fs::path()) / "dub";
  }
  std::vector<json> omnivoice_calls() { return lines_of(read_file(root_ / "omnivoice.log")); }

  std::vector<json> demucs_calls() {
    std::vector<json> calls;
    // The load call and other calls are logged too. Only apply_model calls count as separations.
    for (const auto& call : lines_of(read_file(root_ / "demucs.log"))) {
      if (call.at("call") == "apply_model") calls.push_back(call);
    }
    return calls;
  }

  // This is the sha256 of the fake model's content. ready.json records it, and
  // AModelChangedOnDiskIsNotLoaded shows that a file whose hash differs is refused.
  static inline const std::string kSeparatorSum = common::sha256_hex(testing::kFakeSeparatorModel);
  static inline fs::path suite_root_;
  fs::path model_ref_;
  fs::path out_;
  std::shared_ptr<ProgressRecorder> sink_;
  AppHandle app_;
  // state_ carries cancel_requested and child_pid, which the cancel tests set and poll while the
  // job runs on another thread.
  JobState state_;
};

TEST_F(DubJobTest, TimedCuesIntoAnMp3WithProgress) {
  // The cues are placed by their times, so the length follows the last cue's end: 10 s here.
  const auto path = dub(request({{"你好", 0.5, 1.5}, {"世界", 4.0, 5.0}, {"再见", 8.0, 10.0}}));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (out_ / "配音.mp3").string());
  EXPECT_NEAR(duration_of(*path), 10.0, 0.2) << "as long as the last cue's end";
  EXPECT_NE(streams_of(*path).find("mp3,audio"), std::string::npos) << streams_of(*path);
  EXPECT_FALSE(fs::exists(dub_dir())) << "the dubbing folder goes with the job";

  // Only events that carry a percentage are kept. Plain messages such as "正在准备音色…" are checked
  // separately through saw().
  std::vector<std::pair<std::optional<double>, std::string>> marks;
  for (const auto& e : sink_->events()) {
    if (e.percent) marks.emplace_back(e.percent, e.message);
  }
  // The seven marks are: model load, one for each of the 3 cues, alignment, export and done.
  ASSERT_EQ(marks.size(), 7u);
  EXPECT_EQ(marks[0], std::pair(std::optional(1.0), std::string("正在加载语音模型…")));
  // Generation spreads the cues over 8 % to 78 %. The first of 3 cues lands at 8 + 70/3 ≈ 31.33,
  // and the third at 8 + 70 = 78, which matches marks[3].
  EXPECT_NEAR(*marks[1].first, 8 + 70.0 / 3, 1e-9);
  EXPECT_EQ(marks[3], std::pair(std::optional(78.0), std::string("正在生成配音 3/3")));
  EXPECT_EQ(marks[4], std::pair(std::optional(82.0), std::string("正在对齐时间轴…")));
  EXPECT_EQ(marks[5], std::pair(std::optional(94.0), std::string("正在导出 MP3…")));
  // The done message counts the clips newly spoken (3) and the clips reused from the cache (0).
  EXPECT_EQ(marks[6], std::pair(std::optional(100.0), std::string("配音完成（新生成 3 段，沿用 0 段）")));
  EXPECT_TRUE(sink_->saw("正在准备音色…"));
  EXPECT_TRUE(sink_->saw("语音已生成"));

  const auto calls = omnivoice_calls();
  // The first logged call is the model load, with the device taken from installed.json. The second
  // is the generate call that makes the reference of the built-in voice, with the voice name as
  // instruct.
  EXPECT_EQ(calls.front().at("device"), "cpu");
  EXPECT_EQ(calls[1].at("instruct"), "female");
  EXPECT_EQ(calls.back().at("text"), "再见");
  EXPECT_EQ(calls.back().at("num_step"), 16);
}

TEST_F(DubJobTest, ContinuousLinesFollowEachOther) {
  // In continuous mode the cue times are not used. The 0.2 s cues still give more than 1 s of
  // output, because each line is spoken in full, one after the other.
  const auto path = dub(request({{"第一句话", 0, 0.2}, {"第二句话", 1, 1.2}}, true));
  ASSERT_TRUE(path) << path.error();
  const double seconds = duration_of(*path);
  EXPECT_GT(seconds, 1.0) << "espeak-ng's speech of both lines";
  EXPECT_TRUE(sink_->saw("正在拼接语音…"));
  for (const auto& call : omnivoice_calls()) {
    if (call.at("call") == "generate") {
      // A null speed shows that no line was sped up to fit a time slot.
      EXPECT_TRUE(call.at("speed").is_null()) << call;
    }
  }
}

TEST_F(DubJobTest, VideoGetsItsAudioReplacedAndKeepsItsLength) {
  const fs::path video = root_ / "片段.mp4";
  // This makes a real 4 s H.264 and AAC clip with a sine tone, so the job has a video whose sound
  // it can replace.
  run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4", "-f", "lavfi", "-i",
                    "sine=duration=4", "-c:v", "libx264", "-c:a", "aac", "-shortest", video.string()});
  DubRequest r = request({{"一段配音", 0.5, 2}});
  r.audio_only = false;
  // Spaces around the video path are allowed: the job trims them before it uses the path.
  r.video_path = "  " + video.string() + " ";
  r.output_path = (out_ / "片段.dubbed.mp4").string();
  const auto path = dub(r);
  ASSERT_TRUE(path) << path.error();
  EXPECT_NEAR(duration_of(*path), 4.0, 0.2);
  // The video stream stays H.264 and the new sound is AAC, with no stream added or lost.
  EXPECT_EQ(streams_of(*path), "h264,video\naac,audio\n");
  EXPECT_TRUE(sink_->saw("正在读取视频…"));
  EXPECT_TRUE(sink_->saw("正在替换原声…"));

  // A trailing slash on a path that names the video is still recognised as the video and refused.
  r.output_path = video.string() + "/";
  EXPECT_EQ(dub(r).error(), "配音文件不能覆盖原视频");
  r.video_path = (root_ / "missing.mp4").string();
  EXPECT_EQ(dub(r).error(), "视频文件不存在");
}

TEST_F(DubJobTest, RequestsThatCannotStartSayWhyBeforeAnyFolderIsMade) {
  // Text made only of whitespace counts as nothing to read. The timed mode and the continuous mode
  // each have their own message for this.
  DubRequest r = request({{" \n", 0, 1}});
  EXPECT_EQ(dub(r).error(), "字幕里没有可以朗读的文本");
  r.continuous = true;
  EXPECT_EQ(dub(r).error(), "请先输入要朗读的文字");
  r = request({{"a", 0, 1}});
  r.output_path = " ";
  EXPECT_EQ(dub(r).error(), "请选择 MP3 的保存位置");
  r = request({{"a", 0, 1}});
  r.proxy = "ftp://x";
  EXPECT_TRUE(dub(r).error().message.starts_with("代理只支持 "));
  // An end at 1e9 s is far past the 12-hour limit, which 43200 s would reach.
  r = request({{"a", 0, 1e9}});
  EXPECT_EQ(dub(r).error(), "配音时长超过 12 小时，无法生成");
  r = request({{"a", 0, 1}});
  r.voice = "clone";
  // A cloned voice with a reference file that does not exist gets the prompt to pick a reference
  // first.
  r.ref_audio = (root_ / "none.wav").string();
  EXPECT_EQ(dub(r).error(), "请先选择参考音频");
  // Without installed.json the job asks for OmniVoice to be installed. The file is written back so
  // the checks after this do not depend on its absence.
  fs::remove(home_ / "installed.json");
  EXPECT_EQ(dub(request({{"a", 0, 1}})).error(), "请先在设置中安装 OmniVoice");
  write_file(home_ / "installed.json", R"({"device":"cpu","endpoint":""})");
  EXPECT_FALSE(fs::exists(dub_dir()));
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(DubJobTest, ANameTooLongIsSaidBeforeAnythingRuns) {
  // 252 'a's plus ".mp3" make a 256-byte file name, and the second path has a 256-byte folder
  // name. Both exceed the usual 255-byte limit for one name, and both are refused with the same
  // text.
  for (const fs::path& output : {out_ / (std::string(252, 'a') + ".mp3"), out_ / std::string(256, 'b') / "配音.mp3"}) {
    DubRequest r = request({{"你好", 0, 1}});
    r.output_path = output.string();
    EXPECT_EQ(dub(r).error(), common::kNameTooLongText);
  }
  // The missing log, the empty event list and the missing folders show that the refusal came
  // before any script, progress report or folder.
  EXPECT_FALSE(fs::exists(root_ / "omnivoice.log")) << "the voice script never ran";
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_FALSE(fs::exists(dub_dir()));
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(DubJobTest, NoSpellingOfAnInputPassesAsTheOutput) {
  const korvinta::testing::FileSpellings tree(root_ / "tree");
  const fs::path video = tree.make_file("src.mp4", "video");
  const fs::path reference = tree.make_file("voice.wav", "recording");
  // tree.same gives every other spelling of the same file that FileSpellings can make. Each one
  // used as the output has to be refused as the video itself.
  for (const auto& s : tree.same("src.mp4")) {
    DubRequest r = request({{"你好", 0, 1}});
    r.audio_only = false;
    r.video_path = video.string();
    r.output_path = s.path;
    const auto path = dub(r);
    ASSERT_FALSE(path) << s.path;
    EXPECT_EQ(path.error(), "配音文件不能覆盖原视频") << s.path;
  }
  // The reference recording of a cloned voice, for an MP3 and for a video.
  for (const bool audio_only : {true, false}) {
    for (const auto& s : tree.same("voice.wav")) {
      DubRequest r = request({{"你好", 0, 1}});
      r.audio_only = audio_only;
      r.video_path = video.string();
      r.voice = "clone";
      r.ref_audio = " " + reference.string() + " ";
      r.output_path = s.path;
      const auto path = dub(r);
      ASSERT_FALSE(path) << s.path;
      EXPECT_EQ(path.error(), "配音文件不能覆盖参考音频") << s.path;
    }
  }
  // The inputs' contents are unchanged, so no refused run wrote into them.
  EXPECT_EQ(read_file(video), "video");
  EXPECT_EQ(read_file(reference), "recording");
  EXPECT_FALSE(fs::exists(tree.v() / "missing")) << "a refused output makes no folder";
  EXPECT_FALSE(fs::exists(dub_dir()));
}

// ffmpeg writes the MP3 under a temporary name: a run that writes nothing,
// fails or is cancelled leaves an earlier file of the output's name as it
// was, and nothing beside it.
TEST_F(DubJobTest, AnMp3RunThatWroteNothingFailedOrWasCancelledKeepsTheEarlierFile) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path mode = root_ / "mp3-mode";
  // The system's ffmpeg, except for the MP3: nothing and a clean exit, or
  // part of a file, then a failure or a wait until it is killed.
  write_file(bin / "ffmpeg",
             "#!/bin/sh\ncase \" $* \" in *' libmp3lame '*) ;; *) exec /usr/bin/ffmpeg \"$@\" ;; esac\n"
             "mode=$(cat '" +
                 mode.string() +
                 "')\n[ \"$mode\" = none ] && exit 0\n"
                 "for last; do :; done\nprintf 'ID3 partial' > \"$last\"\n"
                 "if [ \"$mode\" = hang ]; then exec sleep 60; fi\n"
                 "echo 'Error while writing the MP3' >&2\nexit 1\n");
  // owner_all includes execute, so the shell script can be run as ffmpeg.
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  fs::create_directories(out_);
  const fs::path earlier = out_ / "配音.mp3";
  write_file(earlier, "the earlier dub");

  write_file(mode, "none");
  EXPECT_EQ(dub(request({{"你好", 0, 1}})).error(), "配音结束了，但没有生成文件");
  EXPECT_EQ(read_file(earlier), "the earlier dub");
  // The output folder still holds exactly one entry, the earlier file, so nothing written under
  // another name is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);

  write_file(mode, "fail");
  // The job puts ffmpeg's stderr line in the Failure's detail and keeps its own message apart from
  // it.
  EXPECT_EQ(dub(request({{"你好", 0, 1}})).error(),
            common::Failure("配音文件没有生成：ffmpeg 没有完成", "Error while writing the MP3"));
  EXPECT_EQ(read_file(earlier), "the earlier dub");
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);

  write_file(mode, "hang");
  // BackgroundJob runs the dub on another thread with state_, so this thread can watch the
  // progress and then request cancellation.
  BackgroundJob running(state_, [&] { return dub(request({{"你好", 0, 1}})); });
  ASSERT_TRUE(wait_until(30s, "the MP3 export to run", [&] {
    // Cancelling only tests the kill once there is a child process, so the wait also needs
    // child_pid to be set. An early end stops the wait so the failure shows at once.
    return (sink_->saw("正在导出 MP3…") && state_.child_pid.load() != 0) || running.ended();
  }));
  ASSERT_FALSE(running.ended()) << running.get().error();
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "已取消");
  EXPECT_EQ(read_file(earlier), "the earlier dub");
  EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dub_dir()));
}

// An MP3 is called done only when it is whole: on a disk with 12 KiB free
// ffmpeg stops at the disk's end (and may still exit 0), and an MP3 cut
// short keeps the header that gives its whole length. Either is said, and
// the file is never put at the output's name.
TEST_F(DubJobTest, AnMp3CutShortIsNeverCalledDone) {
  // The second cue ends at 30 s. At 192 kbit/s that is about 30 × 24 000 = 720 000 bytes, far more
  // than the 12 288 bytes left free.
  const std::vector<DubCue> cues = {{"你好", 0, 1}, {"再见", 28, 30}};
  {
    // The SmallDisk lasts only for this block and is torn down at the closing brace.
    korvinta::testing::SmallDisk disk(root_ / "small");
    disk.leave_free(12 << 10);
    auto r = request(cues);
    r.output_path = (disk.path() / "配音.mp3").string();
    const auto answer = dub(r);
    ASSERT_FALSE(answer.has_value()) << "30 s of MP3 at 192 kbit/s never fit in 12 KiB";
    EXPECT_TRUE(answer.error().message.starts_with("磁盘空间不足，无法写入 " + disk.path().string() + "。"))
        << answer.error();
    // Only the filler file is left on the small disk, so no partial MP3 and no temporary file
    // stayed behind.
    for (const auto& entry : fs::directory_iterator(disk.path())) EXPECT_EQ(entry.path().filename(), "filler");
  }

  // The system's ffmpeg, then the MP3 cut to its first 12 KiB, its header
  // (with the whole length) kept, and a clean exit.
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // The real ffmpeg runs first and keeps its exit code. Then the MP3 is cut to 12 288 bytes, the
  // same 12 << 10 as above, and the script exits 0. Only the size check can tell that the file is
  // short.
  write_file(bin / "ffmpeg",
             "#!/bin/sh\n/usr/bin/ffmpeg \"$@\" || exit $?\n"
             "case \" $* \" in *' libmp3lame '*) for last; do :; done; truncate -s 12288 \"$last\" ;; esac\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  const auto answer = dub(request(cues));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().message.starts_with((out_ / "配音.mp3").string() + " 没有完整写入（")) << answer.error();
  // The short file was neither put at the output's name nor left under a temporary one.
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_FALSE(fs::exists(dub_dir()));

  // ffmpeg says the failed write, then a filter's warning: the detail
  // quotes the line that names the failure, not the last one printed, and
  // names the file the user gave.
  write_file(bin / "ffmpeg",
             "#!/bin/sh\n/usr/bin/ffmpeg \"$@\" || exit $?\n"
             "case \" $* \" in *' libmp3lame '*) for last; do :; done\n"
             "echo \"[libmp3lame @ 0x1] Error writing trailer of $last: No space left on device\" >&2\n"
             "echo \"[Parsed_pan_0 @ 0x2] This syntax is deprecated, ignoring layout\" >&2 ;; esac\n");
  const auto warned = dub(request(cues));
  ASSERT_FALSE(warned.has_value());
  EXPECT_EQ(warned.error().message, "磁盘空间不足，无法写入 " + out_.string() + "。请清理出空间，或换一个保存位置。");
  EXPECT_EQ(warned.error().detail, "[libmp3lame @ 0x1] Error writing trailer of " + (out_ / "配音.mp3").string() +
                                       ": No space left on device");
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(DubJobTest, ACueBeyondTwelveHoursIsRefusedBeforeAnythingRuns) {
  const fs::path video = root_ / "video.mp4";
  // The file is not a real video. Getting the 12-hour message for it shows that the limit is
  // checked before the video is probed.
  write_file(video, "not probed");
  // 12 × 3600 + 0.5 = 43 200.5 s, half a second past the limit.
  constexpr double kPast = 12 * 3600 + 0.5;
  const struct {
    std::vector<DubCue> cues;
    bool audio_only;
  } cases[] = {
      {{{"你好", 0, 1}, {"世界", kPast, 1}}, true},  // its end is before its start
      {{{"你好", 0, 1}, {"世界", 2, kPast}}, false},
      {{{"你好", 0, 1}, {" ", kPast, kPast + 1}}, false},
      {{{"你好", kPast, kPast + 1}}, true},
  };
  for (const auto& c : cases) {
    DubRequest r = request(c.cues);
    r.audio_only = c.audio_only;
    r.video_path = video.string();
    r.output_path = (out_ / "dub.mp4").string();
    EXPECT_EQ(dub(r).error(), "配音时长超过 12 小时，无法生成") << c.cues.back().start << " " << c.cues.back().end;
  }
  EXPECT_TRUE(sink_->events().empty()) << "neither the video was read nor the model loaded";
  EXPECT_FALSE(fs::exists(root_ / "omnivoice.log"));
  EXPECT_FALSE(fs::exists(dub_dir()));
  // Continuous lines are not placed by their times.
  EXPECT_TRUE(dub(request({{"你好", kPast, kPast + 1}}, true)));
}

TEST_F(DubJobTest, MissingModelIsSaidWithoutTheProtocolWord) {
  // Without the model ref, the job reports the missing model before it speaks anything.
  fs::remove(model_ref_);
  const auto path = dub(request({{"你好", 0, 1}}));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "本地没有完整的语音模型，请到设置里重新下载 OmniVoice。");
  ::setenv("KORVINTA_FAKE_OMNIVOICE_FAIL", "empty", 1);
  write_file(model_ref_, "r1");
  EXPECT_EQ(dub(request({{"你好", 0, 1}})).error(), "模型没有返回音频");
  EXPECT_FALSE(fs::exists(dub_dir()));
}

TEST_F(DubJobTest, CancelDuringTheScriptLeavesNoProcessAndNoFolder) {
  ::setenv("KORVINTA_FAKE_OMNIVOICE_HANG", "1", 1);
  BackgroundJob running(state_, [&] { return dub(request({{"你好", 0, 1}})); });
  // The fake hangs inside the voice script. Waiting for the voice-preparation message, plus 200 ms
  // more, lets the script start before the cancel.
  ASSERT_TRUE(wait_until(30s, "the voice to be prepared", [&] { return sink_->saw("正在准备音色…"); }));
  std::this_thread::sleep_for(200ms);
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "已取消");
  // No process whose command line names the script's path is left after the cancel.
  EXPECT_EQ(processes_mentioning((dub_dir() / "dub.py").string()), 0u);
  EXPECT_FALSE(fs::exists(dub_dir()));
}

TEST_F(DubJobTest, SavedSamplesAreKeptNormalisedAndCloneAVoice) {
  const fs::path raw = root_ / "recording.wav";
  // The 3 s 300 Hz tone at volume 0.05 is a quiet mono 48 kHz recording, so normalisation has a
  // real gain to apply.
  run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-af", "volume=0.05", "-ac",
                    "1", "-ar", "48000", "-c:a", "pcm_s16le", raw.string()});
  const std::string recording = common::base64_encode(read_file(raw));
  const auto first = store_voice_sample(recording);
  ASSERT_TRUE(first) << first.error();
  const auto second = store_voice_sample(recording);
  ASSERT_TRUE(second) << second.error();
  // The same recording stored twice gets two different file names.
  EXPECT_NE(*first, *second) << "a second save in the same millisecond gets a new name";
  EXPECT_TRUE(fs::exists(*first) && fs::exists(*second));
  EXPECT_EQ(fs::path(*first).parent_path(), home_ / "samples");
  // The stored sample is normalised to about -16 LUFS, the target loudness_of also measures
  // against.
  EXPECT_NEAR(loudness_of(*first), -16.0, 1.0);
  // A base64 payload that is not a usable WAV is refused with the invalid-recording message.
  EXPECT_EQ(store_voice_sample("UklGRg==").error(), "录音数据无效");

  DubRequest r = request({{"克隆的声音", 0, 2}});
  r.voice = "clone";
  r.ref_audio = *first;
  // The reference text has spaces around it, and the logged call shows them trimmed.
  r.ref_text = "  参考文本  ";
  const auto path = dub(r);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(sink_->saw("正在准备参考音频…"));
  EXPECT_TRUE(sink_->saw("正在克隆参考音色…"));
  const auto calls = omnivoice_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].at("call"), "create_voice_clone_prompt");
  // The clone prompt is made from a copy of the reference in the job's work folder, not from the
  // saved sample's own path.
  EXPECT_EQ(calls[1].at("ref_audio"), (dub_dir() / "voice-ref.wav").string());
  EXPECT_EQ(calls[1].at("ref_text"), "参考文本");
}

TEST_F(DubJobTest, CommandsAnswerThroughTheTable) {
  commands::testing::CommandHarness harness;
  register_commands(harness.table);
  // A job runs Python and ffmpeg: give it room on a busy machine.
  auto call = [&](const std::string& name, json args) {
    auto resolver = harness.start(name, std::move(args));
    auto answer = resolver ? resolver->wait(std::chrono::seconds(90)) : std::nullopt;
    EXPECT_TRUE(answer) << name << " did not answer";
    return answer.value_or(commands::testing::Answer{false, "\"no answer\""});
  };
  const fs::path mp3 = out_ / "a.mp3";
  // These are the command's JSON field names. The cue is written as a plain array of text, start
  // and end.
  const json request{
      {"videoPath", ""}, {"outputPath", mp3.string()}, {"voice", "male"}, {"refAudio", ""},
      {"refText", ""},   {"audioOnly", true},          {"proxy", ""},     {"cues", json::array({{"你好", 0, 1}})}};
  auto answer = call("dub_video", json{{"request", request}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // fileId is the identity text of the file just written. The page can send it back as overwriteId
  // to allow replacing that file.
  const std::string first = files::identity_text(*files::replaceable_file(mp3));
  EXPECT_EQ(json::parse(answer.json), json({{"path", mp3.string()}, {"fileId", first}}));
  // Again: beside the MP3 there, unless the page names it as one to replace.
  answer = call("dub_video", json{{"request", request}});
  // A second dub to a taken name gets the next free name, a-2.mp3, and the answer reports the
  // taken path.
  EXPECT_EQ(json::parse(answer.json)["path"], (out_ / "a-2.mp3").string());
  EXPECT_EQ(json::parse(answer.json)["takenPath"], mp3.string());
  // With overwriteId the same path is reused. The new file's identity differs from the one
  // recorded before.
  answer = call("dub_video", json{{"request", request}, {"overwriteId", first}});
  EXPECT_EQ(json::parse(answer.json)["path"], mp3.string());
  EXPECT_NE(files::identity_text(*files::replaceable_file(mp3)), first);
  // A request of the wrong JSON type is refused with a message that names the argument, the
  // command and the type expected.
  answer = call("dub_video", json{{"request", "x"}});
  EXPECT_EQ(answer.text(),
            "invalid args `request` for command `dub_video`: invalid type: string \"x\", expected struct DubRequest");
  answer = call("save_voice_sample", json{{"wavBase64", "AAAA"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text(), "录音数据无效");

  // The cache holds the clips of those dubs; it is not emptied under a running job.
  answer = call("dub_cache_status", json::object());
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto held = json::parse(answer.json).at("bytes").get<std::uint64_t>();
  EXPECT_GT(held, 0u);
  {
    // begin_job holds the job slot for as long as running lives, so clearing the cache is refused
    // and its size stays the same.
    auto running = process::begin_job(*harness.state);
    ASSERT_TRUE(running);
    answer = call("clear_dub_cache", json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(json::parse(call("dub_cache_status", json::object()).json).at("bytes"), held);
  }
  // Once the slot is free, the clear frees exactly the bytes reported before and leaves 0.
  answer = call("clear_dub_cache", json::object());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json), json({{"freed", held}}));
  EXPECT_EQ(json::parse(call("dub_cache_status", json::object()).json), json({{"bytes", 0}}));
}

// 12 s of picture and a 48 kHz stereo music bed: a chord on the left, a
// 15 kHz tone on both sides that no dubbed voice reaches (the dub track holds
// nothing above 12 kHz), speech in three spans (a 500 Hz tone) and a click at
// 8.000 s on the right.
fs::path music_video(const fs::path& file) {
  // The speech spans are 1 to 3 s, 4.5 to 6.5 s and 9 to 11 s, the same times as the cues in the
  // duck test.
  const std::string speech = "0.2*sin(2*PI*500*t)*(between(t,1,3)+between(t,4.5,6.5)+between(t,9,11))";
  const std::string left = "0.08*(sin(2*PI*220*t)+sin(2*PI*277*t)+sin(2*PI*330*t))+0.05*sin(2*PI*15000*t)+" + speech;
  // n counts samples at 48 kHz, so eq(n,384000) puts a single click at 384 000 / 48 000 = 8.000 s,
  // on the right channel only.
  const std::string right = "0.05*sin(2*PI*15000*t)+" + speech + "+0.5*eq(n,384000)";
  return testing::lavfi_video(file, 12, left + "|" + right);
}

// Above 13 kHz only the bed's 15 kHz tone is left, since the dub track holds nothing above 12 kHz.
// Levels in this band measure the bed alone.
const std::string kPilotBand = testing::steep("highpass=f=13000");

TEST_F(DubJobTest, DuckKeepsTheMusicBetweenLinesAndLowersItUnderThem) {
  const fs::path video = music_video(root_ / "音乐.mp4");
  DubRequest r = request({{"你好", 1, 3}, {"谢谢", 4.5, 6.5}, {"再见", 9, 11}});
  r.audio_only = false;
  r.video_path = video.string();
  r.output_path = (out_ / "音乐.dubbed.mp4").string();
  r.background = "duck";
  const auto path = dub(r);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(sink_->saw("正在混合背景声…"));
  EXPECT_EQ(streams_of(*path), "h264,video\naac,audio\n");

  const auto sound = testing::sound_of(*path);
  EXPECT_EQ(sound.format, (media::AudioFormat{48000, 2, "stereo"}));
  EXPECT_NEAR(sound.duration, duration_of(video), 0.05) << "as long as the video";
  for (const int channel : {0, 1}) {
    // In these windows no line is being spoken, so the bed has to stay within 3 dB of the video's
    // own level.
    for (const auto& [from, to] : {std::pair{0.2, 0.6}, {7.0, 7.8}, {10.6, 11.4}}) {
      EXPECT_NEAR(testing::level_db(*path, channel, kPilotBand, from, to),
                  testing::level_db(video, channel, kPilotBand, from, to), 3.0)
          << "between lines, " << from << " s, channel " << channel;
    }
    for (const double start : {1.0, 4.5, 9.0}) {
      // From 0.05 s to 0.35 s after each line starts, the bed has to sit at least 10 dB below the
      // original.
      EXPECT_LE(testing::level_db(*path, channel, kPilotBand, start + 0.05, start + 0.35),
                testing::level_db(video, channel, kPilotBand, start + 0.05, start + 0.35) - 10.0)
          << "under the line at " << start << " s, channel " << channel;
    }
  }
  const auto samples = testing::decoded_samples(*path, 2, 48000);
  // The loudest sample on the right between 7.5 and 8.5 s has to be within 20 ms of 8.000 s, so
  // the bed has not shifted against the picture.
  EXPECT_NEAR(testing::loudest_at(samples, 2, 1, 48000, 7.5, 8.5), 8.0, 0.02) << "the click stays with the picture";
  float peak = 0;
  for (const float sample : samples) peak = std::max(peak, std::fabs(sample));
  EXPECT_LT(peak, 1.0f) << "no clipping";
  // -1 dB true peak is also the TP target used for loudness above.
  EXPECT_LE(testing::true_peak_db(*path), -1.0);

  // Replaced, the sound is the dub alone, as it always was.
  r.background = "replace";
  r.output_path = (out_ / "音乐.replaced.mp4").string();
  const auto replaced = dub(r);
  ASSERT_TRUE(replaced) << replaced.error();
  // With replace the track is the dub's own 24 kHz mono, so there is no bed to measure: below -80
  // dB in the pilot band.
  EXPECT_EQ(testing::sound_of(*replaced).format, (media::AudioFormat{24000, 1, "mono"}));
  EXPECT_LT(testing::level_db(*replaced, 0, kPilotBand, 7.0, 7.8), -80.0) << "no bed";
}

TEST_F(DubJobTest, AnMp3TakesItsBackgroundFromTheVideoItNames) {
  const fs::path video = music_video(root_ / "music.mp4");
  DubRequest r = request({{"你好", 1, 3}});
  r.background = "duck";
  r.video_path = " " + video.string() + " ";
  const auto path = dub(r);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(sink_->saw("正在混合背景声并导出 MP3…"));
  const auto sound = testing::sound_of(*path);
  EXPECT_EQ(sound.format, (media::AudioFormat{48000, 2, "stereo"}));
  // The MP3 takes the video's 12 s, not the 3 s where its last cue ends.
  EXPECT_NEAR(sound.duration, 12.0, 0.05) << "as long as the video, not as the last line";
  EXPECT_NEAR(testing::level_db(*path, 0, kPilotBand, 7.0, 7.8), testing::level_db(video, 0, kPilotBand, 7.0, 7.8),
              3.0);
  EXPECT_NEAR(testing::loudest_at(testing::decoded_samples(*path, 2, 48000), 2, 1, 48000, 7.5, 8.5), 8.0, 0.02);

  // A background needs a video that is there; text read aloud has none.
  struct Case {
    std::string video;
    std::string background;
    std::string error;
  };
  // Duck without a video, separate with a video that is missing, and an unknown background choice
  // are each refused with their own message.
  const Case refused[] = {
      {"", "duck", std::string(kBackgroundNeedsVideoText)},
      {(root_ / "missing.mp4").string(), "separate", "视频文件不存在"},
      {video.string(), "both", "背景声的选项无效：both"},
  };
  for (const auto& c : refused) {
    DubRequest bad = request({{"你好", 1, 3}});
    bad.output_path = (out_ / "refused.mp3").string();
    bad.video_path = c.video;
    bad.background = c.background;
    EXPECT_EQ(dub(bad).error(), c.error) << c.background;
  }
  EXPECT_FALSE(fs::exists(out_ / "refused.mp3"));
  DubRequest spoken = request({{"你好", 0, 0.2}}, true);
  spoken.output_path = (out_ / "spoken.mp3").string();
  spoken.background = "duck";
  ASSERT_TRUE(dub(spoken));
  // Continuous text keeps the dub's mono sound even when duck is asked for.
  EXPECT_EQ(testing::sound_of(out_ / "spoken.mp3").format.channels, 1u) << "continuous text keeps no background";

  const fs::path silent = root_ / "silent.mp4";
  // The video has no audio stream, so there is no background to keep.
  run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v", "libx264",
                    silent.string()});
  DubRequest quiet = request({{"你好", 0, 1}});
  quiet.video_path = silent.string();
  quiet.background = "duck";
  EXPECT_EQ(dub(quiet).error(), kBackgroundNoSoundText);
}

TEST_F(DubJobTest, SeparateWithoutTheSeparatorFailsBeforeAnythingRuns) {
  // Without ready.json the separator counts as not installed. SetUp writes the file again for the
  // next test.
  fs::remove(home_ / "separator/ready.json");
  const fs::path video = root_ / "clip.mp4";
  write_file(video, "not read");
  for (const bool audio_only : {true, false}) {
    DubRequest r = request({{"你好", 0, 1}});
    r.audio_only = audio_only;
    r.video_path = video.string();
    r.output_path = (out_ / (audio_only ? "a.mp3" : "a.mp4")).string();
    r.background = "separate";
    const auto path = dub(r);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), kSeparatorMissingText);
    EXPECT_NE(path.error().message.find("人声分离"), std::string::npos);
    EXPECT_NE(path.error().message.find("设置 → 语音模型"), std::string::npos);
  }
  EXPECT_TRUE(sink_->events().empty()) << "nothing was read, spoken or separated";
  EXPECT_FALSE(fs::exists(root_ / "omnivoice.log"));
  EXPECT_FALSE(fs::exists(root_ / "demucs.log"));
  EXPECT_FALSE(fs::exists(dub_dir()));
  EXPECT_FALSE(fs::exists(out_));

  // Text read aloud keeps no background whatever the choice: it needs no separator.
  DubRequest spoken = request({{"你好", 0, 0.2}}, true);
  spoken.background = "separate";
  const auto path = dub(spoken);
  ASSERT_TRUE(path) << path.error();
  EXPECT_FALSE(fs::exists(root_ / "demucs.log"));
}

// The texts spoken, in order, since the log was last emptied; the reference
// of a built-in voice counts as "(音色)".
std::vector<std::string> spoken_since(const fs::path& log) {
  // A generate call with an instruct is the reference of a built-in voice, not a cue's text.
  std::vector<std::string> texts;
  for (const auto& call : lines_of(read_file(log))) {
    if (call.at("call") != "generate") continue;
    texts.push_back(call.at("instruct").is_null() ? call.at("text").get<std::string>() : std::string("(音色)"));
  }
  // The log is removed after it is read, so the next call sees only what was spoken since.
  fs::remove(log);
  return texts;
}

TEST_F(DubJobTest, ADubAfterEditsSpeaksOnlyTheLinesThatSoundOtherwise) {
  const fs::path log = root_ / "omnivoice.log";
  const auto done_message = [&] { return sink_->events().back().message; };
  DubRequest r = request({{"第一句", 0.5, 2}, {"第二句", 4, 5.5}, {"第三句", 8, 10}});
  r.video_path = (root_ / "片子.mp4").string();  // never read: the cache's name only
  ASSERT_TRUE(dub(r));
  EXPECT_EQ(done_message(), "配音完成（新生成 3 段，沿用 0 段）");
  // The first run speaks the voice's reference and then the three lines.
  EXPECT_EQ(spoken_since(log), (std::vector<std::string>{"(音色)", "第一句", "第二句", "第三句"}));

  // One text changed and another cue moved with room to spare: the moved
  // one is placed again, not spoken again.
  r.cues[1].text = "改过的第二句";
  // The third cue moves from 8–10 s to 11–12 s.
  r.cues[2] = {"第三句", 11, 12};
  auto path = dub(r);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(spoken_since(log), (std::vector<std::string>{"改过的第二句"}));
  EXPECT_EQ(done_message(), "配音完成（新生成 1 段，沿用 2 段）");
  // It ended at 10 s; its clip is at 11 s now, and runs past the cue's end.
  EXPECT_GT(duration_of(*path), 11.8) << "the moved cue is placed at its new time";

  // Another voice: its own reference, every line spoken in it.
  r.voice = "male";
  path = dub(r);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(spoken_since(log), (std::vector<std::string>{"(音色)", "第一句", "改过的第二句", "第三句"}));
  EXPECT_EQ(done_message(), "配音完成（新生成 3 段，沿用 0 段）");

  // 清除缓存: the clips and the separated backgrounds go.
  const auto root = dub_cache_root();
  ASSERT_TRUE(root);
  // A 1000-byte file in separated counts toward the cache size, so the reported bytes exceed 1000
  // once the clips are added.
  write_file(home_ / "separated/kept.wav", std::string(1000, 'x'));
  const std::uint64_t held = dub_cache_bytes(*root, home_ / "separated");
  EXPECT_GT(held, 1000u);
  EXPECT_EQ(clear_dub_cache(*root, home_ / "separated"), held);
  EXPECT_EQ(dub_cache_bytes(*root, home_ / "separated"), 0u);
  EXPECT_TRUE(fs::is_empty(*root));
}

TEST_F(DubJobTest, ALineWhoseRoomChangedIsFittedToItsNewSpeedNotSpokenAgain) {
  // The first line says 11 characters (2.2 s, as the stand-in estimates)
  // in 1.8 s of room: spoken at 2.2 ÷ 1.8 ≈ 1.22 times.
  const fs::path log = root_ / "omnivoice.log";
  // The first cue's room runs to the next cue's start, not to its own end at 0.9 s: 2.3 − 0.5 =
  // 1.8 s.
  DubRequest r = request({{"这是一句很长很长的字幕", 0.5, 0.9}, {"第二句", 2.3, 3}, {"第三句", 8, 10}});
  r.video_path = (root_ / "挪动.mp4").string();
  ASSERT_TRUE(dub(r));
  const auto first = omnivoice_calls();
  const auto line = std::ranges::find_if(first, [](const json& call) {
    return call.at("call") == "generate" && call.at("text") == "这是一句很长很长的字幕";
  });
  ASSERT_NE(line, first.end());
  EXPECT_NEAR(line->at("speed").get<double>(), 2.2 / 1.8, 1e-6);
  fs::remove(log);

  // The second cue 0.1 s earlier: 1.7 s of room ask for 1.29 times, 6 %
  // faster than the kept clip, which is fitted, not spoken again.
  r.cues[1].start = 2.2;
  auto path = dub(r);
  ASSERT_TRUE(path) << path.error();
  // Nothing was spoken this time, and all three clips were reused.
  EXPECT_EQ(spoken_since(log), std::vector<std::string>{});
  EXPECT_EQ(sink_->events().back().message, "配音完成（新生成 0 段，沿用 3 段）");
}

// The stand-in separator takes everything below 3 kHz for the voices: the
// original speech (500 Hz) goes, the music (5 kHz) stays at its level.
fs::path speech_over_music(const fs::path& file, double seconds = 6) {
  // Both channels carry the same mix: a 5 kHz tone for the music and 500 Hz speech at 0.5 to 1.5 s
  // and 3.5 to 4.5 s.
  const std::string sound = "0.1*sin(2*PI*5000*t)+0.2*sin(2*PI*500*t)*(between(t,0.5,1.5)+between(t,3.5,4.5))";
  return testing::lavfi_video(file, seconds, sound + "|" + sound);
}

TEST_F(DubJobTest, SeparateDropsTheOriginalVoicesKeepsTheMusicAndSeparatesOnce) {
  ::setenv("KORVINTA_FAKE_TORCH_CUDA", "1", 1);
  const fs::path video = speech_over_music(root_ / "speech.mp4");
  DubRequest r = request({{"你好", 3.5, 4.5}});
  r.audio_only = false;
  r.video_path = video.string();
  r.output_path = (out_ / "speech.dubbed.mp4").string();
  r.background = "separate";
  const auto path = dub(r);
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(sink_->saw(kSeparationMessage));
  const auto calls = demucs_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().at("device"), "cuda") << "the separator runs where PyTorch found CUDA";
  EXPECT_EQ(calls.front().at("shifts"), 0);

  const std::string voices = testing::steep("lowpass=f=1000");
  const std::string music = testing::steep("highpass=f=3000");
  EXPECT_EQ(testing::sound_of(*path).format, (media::AudioFormat{48000, 2, "stereo"}));
  // Between 0.6 and 1.4 s no dub line plays, so the low band holds only what is left of the
  // original speech, which must be 30 dB down.
  EXPECT_LT(testing::level_db(*path, 0, voices, 0.6, 1.4), testing::level_db(video, 0, voices, 0.6, 1.4) - 30.0)
      << "the original speech is gone";
  // The music band has to stay within 1 dB of the original in these three windows, both during and
  // between the speech spans.
  for (const auto& [from, to] : {std::pair{0.6, 1.4}, {2.0, 3.0}, {5.0, 5.8}}) {
    EXPECT_NEAR(testing::level_db(*path, 1, music, from, to), testing::level_db(video, 1, music, from, to), 1.0)
        << "the music at its own level at " << from << " s";
  }

  // Again: the background comes from the cache, even into an MP3.
  sink_ = std::make_shared<ProgressRecorder>();
  app_ = sink_;
  r.audio_only = true;
  r.output_path = (out_ / "speech.mp3").string();
  const auto again = dub(r);
  ASSERT_TRUE(again) << again.error();
  // The count of apply_model calls is unchanged, so the background came from the cache.
  EXPECT_EQ(demucs_calls().size(), calls.size()) << "not separated a second time";
  EXPECT_FALSE(sink_->saw(kSeparationMessage));
  EXPECT_LT(testing::level_db(*again, 0, voices, 0.6, 1.4), testing::level_db(video, 0, voices, 0.6, 1.4) - 30.0);

  // The same name with other content is another video.
  speech_over_music(video, 5);
  r.output_path = (out_ / "speech.other.mp3").string();
  ASSERT_TRUE(dub(r));
  EXPECT_GT(demucs_calls().size(), calls.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "separated"), fs::directory_iterator()), 2);
}

TEST_F(DubJobTest, TheSeparatedCacheKeepsTheLastThreeVideos) {
  const auto model = installed_separator_model(home_);
  ASSERT_TRUE(model);
  const fs::path work = root_ / "separating";
  std::vector<fs::path> kept;
  // Each of the four 1 s videos is separated in a fresh work folder, and that folder is removed
  // afterwards.
  for (int i = 0; i < 4; ++i) {
    fs::create_directories(work);
    const fs::path video = speech_over_music(root_ / ("v" + std::to_string(i) + ".mp4"), 1);
    auto stem = separate_background(app_, state_,
                                    {.interpreter = *venv_python_path(home_),
                                     .home = home_,
                                     .model = *model,
                                     .ffmpeg = "/usr/bin/ffmpeg",
                                     .video = video.string(),
                                     .seconds = 1,
                                     .dub_dir = work});
    ASSERT_TRUE(stem) << stem.error();
    EXPECT_EQ(stem->parent_path(), home_ / "separated");
    kept.push_back(*stem);
    fs::remove_all(work);
  }
  // After four separations the first background is gone and the other three remain.
  EXPECT_FALSE(fs::exists(kept[0])) << "the least recently used goes";
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(fs::exists(kept[i]));
  EXPECT_NE(kept[1], kept[2]);
}

TEST_F(DubJobTest, CancelDuringTheSeparationLeavesNothingBehind) {
  ::setenv("KORVINTA_FAKE_DEMUCS_HANG", "1", 1);
  const fs::path video = speech_over_music(root_ / "speech.mp4");
  DubRequest r = request({{"你好", 3.5, 4.5}});
  r.video_path = video.string();
  r.background = "separate";
  BackgroundJob running(state_, [&] { return dub(r); });
  // The hang is inside apply_model. Waiting for its log line puts the cancel inside the
  // separation. An early end stops the wait.
  ASSERT_TRUE(wait_until(30s, "the separator to run", [&] { return !demucs_calls().empty() || running.ended(); }));
  ASSERT_FALSE(running.ended()) << running.get().error();
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "已取消");
  EXPECT_EQ(processes_mentioning((dub_dir() / "separate.py").string()), 0u);
  EXPECT_FALSE(fs::exists(dub_dir()));
  // The separated folder does not exist, so no half-made background was cached.
  EXPECT_FALSE(fs::exists(home_ / "separated")) << "nothing half-made is cached";
  EXPECT_FALSE(fs::exists(root_ / "omnivoice.log")) << "no line was spoken";
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(DubJobTest, AModelChangedOnDiskIsNotLoaded) {
  // Different content under the model's file name no longer matches the sum in ready.json.
  write_file(home_ / "separator/955717e8-8726e21a.th", R"({"klass": "HTDemucs", "changed": true})");
  const fs::path video = speech_over_music(root_ / "speech.mp4", 2);
  DubRequest r = request({{"你好", 0.5, 1}});
  r.video_path = video.string();
  r.background = "separate";
  EXPECT_EQ(dub(r).error(), "人声分离模型校验不符，请到 设置 → 语音模型 重新安装人声分离。");
  EXPECT_FALSE(fs::exists(root_ / "demucs.log")) << "the separator never loaded it";
  // The model file is in the shared environment, and SetUp rewrites only ready.json, so the
  // original content is put back here.
  write_file(home_ / "separator/955717e8-8726e21a.th", std::string(testing::kFakeSeparatorModel));
}

}  // namespace
}  // namespace korvinta::omnivoice

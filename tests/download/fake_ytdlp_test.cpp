// The jobs against tests/fakes/yt-dlp-fake: site errors, automatic captions,
// a merged download and a slow one for pause and cancel, and every bad input
// that must be refused before yt-dlp starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "commands/command_table.hpp"
#include "commands/job_commands.hpp"
#include "download/commands.hpp"
#include "download/jobs.hpp"
#include "files/file_identity.hpp"
#include "job_fixture.hpp"
#include "platform/texts.hpp"
#include "process/job_slot.hpp"
#include "support/background_job.hpp"
#include "support/proc_files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::download {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A watch link whose id, abcdefghijk, comes back in the fake's info, messages and file names.
constexpr const char* kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// Whether the process `pid` comes to be in the state `wanted` ("R", "S", "T"
// for stopped, ...) within 5 s.
::testing::AssertionResult comes_to_state(std::uint32_t pid, char wanted) {
  // Polls read_proc_stat until the state letter equals `wanted`; a stat that cannot be read counts
  // as not there yet.
  return korvinta::testing::wait_until(5s, std::string("process ") + std::to_string(pid) + " to be in state " + wanted,
                                       [&] {
                                         const auto stat = korvinta::testing::read_proc_stat(static_cast<pid_t>(pid));
                                         return stat && stat->state == wanted;
                                       });
}

// Runs the real jobs against a fake yt-dlp linked into the fixture's bin folder. The fake takes
// its scenario from the environment and appends one JSON record per run to the log that runs()
// reads back.
class FakeYtdlp : public test::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    std::filesystem::create_symlink(std::filesystem::path(KORVINTA_SOURCE_DIR) / "tests/fakes/yt-dlp-fake",
                                    bin / "yt-dlp");
    log = root.path() / "yt-dlp-runs.jsonl";
    // Overwrite flag 1 replaces any value an earlier test in the same process left behind.
    setenv("KORVINTA_FAKE_YTDLP_LOG", log.c_str(), 1);
    // The default scenario. Tests switch scenarios with scenario() before starting a job, since
    // the child inherits the environment when it is launched.
    scenario("info");
    // Not created here. The jobs make it, and some tests create it first to put files in it.
    out = root.path() / "out";
  }
  void scenario(const char* name) { setenv("KORVINTA_FAKE_YTDLP_SCENARIO", name, 1); }
  // A download copies a real second of video into place, which the check
  // of the result decodes and the page's figures are probed from.
  void download_a_real_clip() {
    const auto clip = root.path() / "clip.mp4";
    // One second of a 32x24 test pattern at 5 frames per second. The path is wrapped in single
    // quotes for the shell.
    const std::string make_clip =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=32x24:rate=5 -t 1 -pix_fmt yuv420p '" + clip.string() + "'";
    // An ASSERT in a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_EQ(std::system(make_clip.c_str()), 0);
    setenv("KORVINTA_FAKE_YTDLP_CLIP", clip.c_str(), 1);
  }

  // The runs of the fake so far, one JSON record each.
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(log);
    // Each line is parsed on its own; when no log exists yet, the loop reads nothing and the list
    // is empty.
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  std::filesystem::path log;
  std::filesystem::path out;
};

TEST_F(FakeYtdlp, InformationIsFoundAfterAStrayLineAndWarningsAreNotShown) {
  const auto info = read_video_info(app, state, kLink, "");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(to_json(*info).dump(),
            R"({"id":"abcdefghijk","title":"Fake Clip","duration":12.5,"width":1280,"height":720,)"
            R"("thumbnail":"https://i.example/x.jpg","webpageUrl":"https://www.youtube.com/watch?v=abcdefghijk"})");
  // The job's own start message, then the fake's two [youtube] lines passed through as they are;
  // nothing else the fake printed reaches the sink.
  EXPECT_THAT(sink->messages(),
              ::testing::ElementsAre("正在读取视频信息…", "[youtube] Extracting URL: " + std::string(kLink),
                                     "[youtube] abcdefghijk: Downloading webpage"));
  const auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  // The whole argument list is fixed. -J asks for the JSON document, and the link comes before the
  // trailing config and timeout options. No proxy is passed when the proxy text is empty.
  EXPECT_EQ(recorded[0]["args"], nlohmann::json({"--no-playlist", "--no-update", "--skip-download", "--encoding",
                                                 "utf-8", "-J", kLink, "--ignore-config", "--socket-timeout", "30"}));
  // The fake records the environment it ran with: unbuffered output and UTF-8 mode for yt-dlp's
  // Python.
  EXPECT_EQ(recorded[0]["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(recorded[0]["PYTHONUTF8"], "1");
}

TEST_F(FakeYtdlp, ProxyGoesToYtdlpAndItsAddressIntoTheFirstMessage) {
  // The proxy is trimmed before use. The first message names only host and port, while the full
  // address with its scheme goes last on the command line, after --proxy.
  const auto info = read_video_info(app, state, kLink, "  http://127.0.0.1:7890  ");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(sink->messages().front(), "通过代理 127.0.0.1:7890，正在读取视频信息…");
  const auto args = runs().at(0)["args"];
  EXPECT_EQ(args[args.size() - 2], "--proxy");
  EXPECT_EQ(args.back(), "http://127.0.0.1:7890");
}

// Each scenario makes the fake fail the way the site would; the job maps the failure to a user
// message and keeps yt-dlp's text in detail.
TEST_F(FakeYtdlp, SiteErrorsCarryTheirHints) {
  scenario("private");
  const auto info = read_video_info(app, state, kLink, "");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message, "这个视频无法下载，可能是私密、已删除，或在当前地区不可用。");
  EXPECT_THAT(info.error().detail, HasSubstr("ERROR: [youtube] abcdefghijk: Private video."));

  scenario("bot");
  const auto video = download_video_job(app, state, {.url = kLink, .output_dir = out.string(), .quality = "best"});
  ASSERT_FALSE(video.has_value());
  EXPECT_THAT(video.error().message, ::testing::StartsWith("YouTube 要求验证身份"));
  EXPECT_THAT(video.error().detail, HasSubstr("Sign in to confirm"));

  // A run that prints no info document gets its own message.
  scenario("no-document");
  EXPECT_EQ(read_video_info(app, state, kLink, "").error(), "没有收到视频信息");
}

TEST_F(FakeYtdlp, AutomaticCaptionsAreListedAndSaved) {
  scenario("auto-captions");
  const auto tracks = list_captions_job(app, state, kLink, "");
  ASSERT_TRUE(tracks.has_value()) << tracks.error();
  // Four automatic tracks come back in rank order: simplified Chinese, traditional Chinese,
  // English, Japanese.
  EXPECT_EQ(commands::as_record(*tracks).dump(), R"([{"language":"zh-Hans","name":"中文（简体）","automatic":true},)"
                                                 R"({"language":"zh-Hant","name":"中文（繁体）","automatic":true},)"
                                                 R"({"language":"en-orig","name":"英语","automatic":true},)"
                                                 R"({"language":"ja","name":"日语","automatic":true}])");

  const auto saved = download_captions_job(
      app, state, {.url = kLink, .output_dir = out.string(), .language = "zh-Hans", .automatic = true});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const auto file = out / "Fake Clip [abcdefghijk].zh-Hans.srt";
  // fileId is taken from the file found on disk after the job, so the answer must name exactly the
  // file written.
  EXPECT_EQ(to_json(*saved).dump(),
            nlohmann::ordered_json({{"path", file.string()},
                                    {"language", "zh-Hans"},
                                    {"automatic", true},
                                    {"fileId", files::identity_text(*files::replaceable_file(file))}})
                .dump());
  EXPECT_FALSE(std::filesystem::exists(out / "Fake Clip [abcdefghijk].zh-Hans.vtt"));
  const auto args = runs().back()["args"];
  EXPECT_THAT(args.get<std::vector<std::string>>(), ::testing::Contains("--write-auto-subs"));
  EXPECT_THAT(args.get<std::vector<std::string>>(), ::testing::Contains("^zh-Hans$"));
  // yt-dlp worked in a folder of its own inside the output folder, gone now.
  const std::filesystem::path cwd = runs().back()["cwd"].get<std::string>();
  EXPECT_EQ(cwd.parent_path(), out);
  EXPECT_FALSE(std::filesystem::exists(cwd));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1);

  // Saved again while that file stands (the user may have corrected it):
  // beside it, and the answer names the file kept.
  test::write_file(file, "1\n00:00:00,000 --> 00:00:01,000\nmy correction\n");
  const auto again = download_captions_job(
      app, state, {.url = kLink, .output_dir = out.string(), .language = "zh-Hans", .automatic = true});
  ASSERT_TRUE(again.has_value()) << again.error();
  // The standing file is not overwritten. The new one gets -2 before .srt, takenPath names the
  // file that held the name, and its content is unchanged.
  EXPECT_EQ(again->path, (out / "Fake Clip [abcdefghijk].zh-Hans-2.srt").string());
  EXPECT_EQ(to_json(*again)["takenPath"], file.string());
  EXPECT_EQ(test::read_file(file), "1\n00:00:00,000 --> 00:00:01,000\nmy correction\n");
}

TEST_F(FakeYtdlp, ACaptionFileNamedButNotWrittenByTheRunIsRefusedAndKept) {
  scenario("stale-captions");
  std::filesystem::create_directories(out);
  const auto earlier = out / "Fake Clip [abcdefghijk].en.srt";
  test::write_file(earlier, "1\n00:00:00,000 --> 00:00:01,000\nold\n");
  // The fake names a caption file that already sits in out but writes none, so the job reports no
  // SRT for en and does not take the earlier file as its own.
  const auto saved = download_captions_job(app, state, {.url = kLink, .output_dir = out.string(), .language = "en"});
  ASSERT_FALSE(saved.has_value()) << saved->path;
  EXPECT_EQ(saved.error(), "没有找到 en 的 SRT 字幕");
  // The earlier file keeps its content and stays the only entry in out.
  EXPECT_EQ(test::read_file(earlier), "1\n00:00:00,000 --> 00:00:01,000\nold\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 1);
}

// yt-dlp names its result itself. A name that leads out of the run's own
// folder, to a file of the user's in the output folder (a whole video, which
// the check would pass), is none of the run's: the download fails, and that
// file is neither moved nor given out as the download.
TEST_F(FakeYtdlp, AResultNamedOutsideTheRunsOwnFolderIsNeverTakenForIt) {
  ASSERT_NO_FATAL_FAILURE(download_a_real_clip());
  scenario("foreign-result");
  std::filesystem::create_directories(out);
  std::filesystem::copy_file(root.path() / "clip.mp4", out / "Theirs.mp4");
  const std::string theirs = test::read_file(out / "Theirs.mp4");
  const auto video = download_video_job(app, state, {.url = kLink, .output_dir = out.string(), .quality = "720"});
  ASSERT_FALSE(video.has_value()) << video->path;
  EXPECT_EQ(test::read_file(out / "Theirs.mp4"), theirs);
  // names_in lists out's entries; the run's own work folder is gone as well.
  EXPECT_EQ(korvinta::testing::names_in(out), std::vector<std::string>{"Theirs.mp4"}) << "nothing of the run is left";
}

TEST_F(FakeYtdlp, MergedDownloadIsFoundFromTheOutputWithoutTheResultFile) {
  // A real clip for the check and the probe at the end.
  ASSERT_NO_FATAL_FAILURE(download_a_real_clip());
  scenario("merge");
  // A result file left from an earlier download is removed before the run.
  std::filesystem::create_directories(work_folder());
  test::write_file(work_folder() / "last-download.txt", "/elsewhere/old.mp4\n");

  // Quality 1080 succeeds, and the path is the merged title [id].mp4 in out.
  const auto video = download_video_job(app, state, {.url = kLink, .output_dir = out.string(), .quality = "1080"});
  ASSERT_TRUE(video.has_value()) << video.error();
  EXPECT_EQ(video->path, (out / "Fake Clip [abcdefghijk].mp4").string());
  // 32 is the width of the clip made by download_a_real_clip, found by probing the file; the
  // fake's info document gives 1280.
  EXPECT_EQ(video->width, 32u);
  const auto messages = sink->messages();
  EXPECT_EQ(messages.front(), "正在下载视频…");
  // Progress lines become 正在下载 <percent> messages, and the merge step has a message of its own.
  EXPECT_THAT(messages, ::testing::Contains("正在下载 0%"));
  EXPECT_THAT(messages, ::testing::Contains("正在合并视频和音频…"));
  // The stale result file, which pointed to /elsewhere/old.mp4, is gone, so it cannot have named
  // the result.
  EXPECT_FALSE(std::filesystem::exists(work_folder() / "last-download.txt"));
}

// The slow download under the job controls: a pause stops the child's tree,
// a cancel kills it and the job answers "已取消".
TEST_F(FakeYtdlp, PauseStopsTheChildAndCancelEndsTheJob) {
  scenario("slow");
  // The job slot is taken here, as a command would take it before running the job, and guard holds
  // it for the whole test.
  auto guard = process::begin_job(state);
  ASSERT_TRUE(guard.has_value());
  // The job runs on another thread, so this one can send the controls while the job blocks.
  korvinta::testing::BackgroundJob running(state, [&] {
    return download_video_job(app, state, {.url = kLink, .output_dir = out.string(), .quality = "720"});
  });
  // Two download progress lines show the child is running and printing, not just launched.
  ASSERT_TRUE(korvinta::testing::wait_until(20s, "two progress lines of the download", [&] {
    const auto messages = sink->messages();
    return std::count_if(messages.begin(), messages.end(),
                         [](const std::string& m) { return m.starts_with("正在下载 "); }) >= 2;
  }));
  // child_pid is nonzero only while a child is running; 0 would leave the pause nothing to stop.
  const std::uint32_t pid = state.child_pid.load();
  ASSERT_NE(pid, 0u);
  // Each control's signalling, which the command runs on the asynchronous pool, runs here.
  if (auto rest = commands::pause_job(state)) rest();
  // The stop signal is delivered asynchronously: wait for the state to show it.
  EXPECT_TRUE(comes_to_state(pid, 'T')) << "the child was not stopped";
  // The child is resumed before the cancel, so the cancel reaches a running child.
  if (auto rest = commands::resume_job(state)) rest();
  if (auto rest = commands::cancel_job(state)) rest();
  // wait_for bounds the wait, so a job that never ends fails the test instead of hanging it.
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  const auto video = running.get();
  ASSERT_FALSE(video.has_value());
  EXPECT_EQ(video.error(), "已取消");
}

// One refused input: a label that also names its folder, a call that returns the error text, and
// the text expected.
struct BadInput {
  std::string name;
  std::function<std::string(const AppHandle&, JobState&, const std::filesystem::path&)> run;
  std::string expected;  // the whole text, or its beginning when it ends with "…"
};

TEST_F(FakeYtdlp, BadInputIsRefusedBeforeYtdlpStarts) {
  std::filesystem::create_directories(root.path() / "blocked");
  test::write_file(root.path() / "blocked" / "file", "x");
  // Turns a result into its error text, or "(accepted)" when the job succeeded, so every case
  // compares a string.
  const auto error_of = [](auto&& result) { return result ? std::string("(accepted)") : std::string(result.error()); };
  const std::vector<BadInput> cases = {
      {"info link",
       [&](auto& a, auto& s, auto&) { return error_of(read_video_info(a, s, "https://youtube.com/@x", "")); },
       "请输入具体视频链接，而不是频道或播放列表主页"},
      {"info proxy", [&](auto& a, auto& s, auto&) { return error_of(read_video_info(a, s, kLink, "ftp://p:1")); }, "…"},
      {"captions link",
       [&](auto& a, auto& s, auto& o) {
         return error_of(download_captions_job(
             a, s, {.url = "ftp://youtube.com/watch?v=abcdefghijk", .output_dir = o.string(), .language = "en"}));
       },
       "请输入 http 或 https 链接"},
      {"captions language",
       [&](auto& a, auto& s, auto& o) {
         return error_of(download_captions_job(a, s, {.url = kLink, .output_dir = o.string(), .language = "zh Hans"}));
       },
       "无法识别字幕语言"},
      {"captions Chinese language",
       [&](auto& a, auto& s, auto& o) {
         return error_of(download_captions_job(a, s, {.url = kLink, .output_dir = o.string(), .language = "中文"}));
       },
       "无法识别字幕语言"},
      {"captions blank language",
       [&](auto& a, auto& s, auto& o) {
         return error_of(download_captions_job(a, s, {.url = kLink, .output_dir = o.string(), .language = " "}));
       },
       "无法识别字幕语言"},
      {"captions folder",
       [&](auto& a, auto& s, auto&) {
         // An output folder of white space only counts as none chosen.
         return error_of(download_captions_job(a, s, {.url = kLink, .output_dir = " \t", .language = "en"}));
       },
       "请先选择输出目录"},
      {"captions folder in the way",
       [&](auto& a, auto& s, auto&) {
         // The path runs through a regular file, so the folder cannot be created.
         return error_of(download_captions_job(
             a, s,
             {.url = kLink, .output_dir = (root.path() / "blocked" / "file" / "sub").string(), .language = "en"}));
       },
       "无法创建输出目录：…"},
      {"captions folder yt-dlp would rename",
       [&](auto& a, auto& s, auto& o) {
         return error_of(
             download_captions_job(a, s, {.url = kLink, .output_dir = (o / "we:ird").string(), .language = "en"}));
       },
       "输出目录的路径里有 yt-dlp 不接受的文件夹名…"},
      {"video folder",
       [&](auto& a, auto& s, auto&) {
         return error_of(download_video_job(a, s, {.url = kLink, .output_dir = "", .quality = "720"}));
       },
       "请先选择输出目录"},
      {"video quality",
       [&](auto& a, auto& s, auto& o) {
         // A bare height such as 720 or 1080, or best, is accepted elsewhere in this file; 720p is
         // not.
         return error_of(download_video_job(a, s, {.url = kLink, .output_dir = o.string(), .quality = "720p"}));
       },
       "不支持的清晰度"},
      {"video proxy",
       [&](auto& a, auto& s, auto& o) {
         // socks9 is refused. Like the ftp proxy for info, only a refusal is required, not a
         // particular text.
         return error_of(download_video_job(
             a, s, {.url = kLink, .output_dir = o.string(), .quality = "720", .proxy = "socks9://p"}));
       },
       "…"},
  };
  for (const BadInput& c : cases) {
    // Each case gets a folder under root named by its label; nothing creates it beforehand.
    const auto folder = root.path() / c.name;
    const std::string error = c.run(app, state, folder);
    // An expectation of just "…" has an empty beginning, so any error text passes as long as the
    // call did not succeed.
    if (c.expected.ends_with("…")) {
      // "…" is three bytes in UTF-8, so size() - 3 strips it and leaves the expected beginning.
      EXPECT_THAT(error, StartsWith(c.expected.substr(0, c.expected.size() - 3))) << c.name;
      EXPECT_NE(error, "(accepted)") << c.name;
    } else {
      EXPECT_EQ(error, c.expected) << c.name;
    }
  }
  // No log means no case ever launched the fake.
  EXPECT_FALSE(std::filesystem::exists(log)) << "yt-dlp was started";
  // No case emitted any event either, so every refusal comes before the first progress message.
  EXPECT_TRUE(sink->events().empty());
  // A bad quality is found after the output folder was made.
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "video quality"));
}

TEST_F(FakeYtdlp, MissingToolsAreReportedBeforeTheFolder) {
  std::filesystem::remove(bin / "yt-dlp");
  // PATH holds only the fixture's bin folder, now without yt-dlp, so neither yt-dlp nor ffmpeg can
  // be found.
  setenv("PATH", bin.c_str(), 1);
  // The empty output folder would also be an error, yet the missing tool is what gets reported.
  EXPECT_EQ(download_captions_job(app, state, {.url = kLink, .output_dir = "", .language = "en"}).error(),
            platform::texts::kYtdlpMissing);
  EXPECT_EQ(read_video_info(app, state, kLink, "").error(), platform::texts::kYtdlpMissing);
  std::filesystem::create_symlink(std::filesystem::path(KORVINTA_SOURCE_DIR) / "tests/fakes/yt-dlp-fake",
                                  bin / "yt-dlp");
  // With yt-dlp back, the video job still reports ffmpeg missing before it reaches the empty
  // folder.
  EXPECT_EQ(download_video_job(app, state, {.url = kLink, .output_dir = "", .quality = "720"}).error(),
            platform::texts::kFfmpegMissing);
}

TEST(DownloadCommands, FourJobsAreRegistered) {
  commands::CommandTable table;
  register_commands(table);
  // Each name must be found in the table and registered as a job, not as some other command kind.
  for (const char* name : {"fetch_video_info", "list_captions", "download_video", "download_captions"}) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, commands::CommandTable::Kind::kJob) << name;
  }
}

}  // namespace
}  // namespace korvinta::download

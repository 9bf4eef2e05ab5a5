/*
 * Checks the desktop commands against a fake session: handing over the files the app was opened
 * with, reporting a flow's end, holding the machine awake while a job runs, and keeping a job's
 * answer for a page whose process was lost. Each fixture test gets a per-process temporary folder,
 * registers the commands into a harness table, and calls them by name as the page would. Opened
 * files pass through the asset scope, so a handed-over file becomes playable. The last test takes
 * a non-UTF-8 file name from the command line through the page's JSON and back to `path_exists`.
 */
#include "app/desktop_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.hpp"
#include "commands/command_harness.hpp"
#include "files/file_identity.hpp"
#include "outputs/commands.hpp"
#include "platform/webview/bridge.hpp"

namespace korvinta::app {
namespace {

namespace fs = std::filesystem;
using commands::testing::CommandHarness;

// Records what the commands ask of the desktop. `flow_ended` answers true only for a notification
// while `seen` is false.
class FakeSession : public platform::DesktopSession {
 public:
  std::vector<std::string> take_opened_files() override { return std::exchange(files, {}); }
  bool flow_ended(const std::optional<platform::Notification>& notification) override {
    ended.push_back(notification);
    return notification.has_value() && !seen;
  }
  std::shared_ptr<void> keep_awake(std::string reason) override {
    std::lock_guard lock(mutex);
    reasons.push_back(std::move(reason));
    ++holds;
    // The returned handle is the hold. Dropping its last copy runs the deleter, which releases it
    // on whatever thread that happens. That is why `holds` is atomic while `reasons` takes the
    // mutex.
    return std::shared_ptr<int>(new int(0), [this](int* p) {
      --holds;
      delete p;
    });
  }

  std::vector<std::string> files;
  std::vector<std::optional<platform::Notification>> ended;
  bool seen = true;
  std::mutex mutex;
  std::vector<std::string> reasons;
  std::atomic<int> holds{0};
};

class DesktopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvinta-desktop-" + std::to_string(::getpid()));
    // A directory with a subtitle-like name, so a handed-over path that exists but is no regular
    // file can be checked.
    fs::create_directories(root_ / "folder.srt");
    std::ofstream(root_ / "talk.mp4") << "video";
    register_desktop_commands(harness_.table, session_, scope_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  CommandHarness harness_;
  std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
  std::shared_ptr<platform::AssetScope> scope_ = std::make_shared<platform::AssetScope>();
};

TEST_F(DesktopCommands, HandsTheFilesOverWithWhatTheyAreAndLetsThePagePlayTheReadableOnes) {
  const auto video = (root_ / "talk.mp4").string();
  const auto gone = (root_ / "gone.mp4").string();
  const auto folder = (root_ / "folder.srt").string();
  // Covers one file of each kind: readable, deleted, and a directory.
  session_->files = {video, gone, folder};
  // A file outside every allowed folder is not served until it is handed over.
  ASSERT_FALSE(scope_->resolve(video));

  const auto answer = harness_.call("take_opened_files");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.json), (nlohmann::json::array({
                                                    {{"path", video}, {"status", "ok"}},
                                                    {{"path", gone}, {"status", "missing"}},
                                                    {{"path", folder}, {"status", "not-a-file"}},
                                                })));
  EXPECT_TRUE(scope_->resolve(video));
  // Taken once.
  EXPECT_EQ(harness_.call("take_opened_files").json, "[]");
}

TEST_F(DesktopCommands, AFlowsEndCarriesThePagesWordsAndItsFile) {
  session_->seen = false;
  auto answer = harness_.call("flow_ended", nlohmann::json{
                                                {"title", "导出完成"},
                                                {"body", "talk_subtitled.mp4"},
                                                {"revealPath", "/v/talk_subtitled.mp4"},
                                            });
  ASSERT_TRUE(answer.ok) << answer.json;
  // True here because `seen` is false and a notification was given.
  EXPECT_EQ(answer.json, "true");
  // A cancelled flow: no words, but the end still counts.
  answer = harness_.call("flow_ended", nlohmann::json::object());
  EXPECT_EQ(answer.json, "false");
  ASSERT_EQ(session_->ended.size(), 2U);
  ASSERT_TRUE(session_->ended[0]);
  EXPECT_EQ(session_->ended[0]->title, "导出完成");
  EXPECT_EQ(session_->ended[0]->body, "talk_subtitled.mp4");
  EXPECT_EQ(session_->ended[0]->reveal_path, "/v/talk_subtitled.mp4");
  EXPECT_FALSE(session_->ended[1]);
  // A path with a NUL never reaches the file manager.
  answer = harness_.call("flow_ended", nlohmann::json{{"title", "t"}, {"revealPath", std::string("/v/a\0b", 6)}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(session_->ended.size(), 2U);
}

TEST_F(DesktopCommands, AJobKeepsTheMachineAwakeUntilItIsAnswered) {
  using namespace std::chrono_literals;
  // The job runs until the test lets it end, or until it is cancelled.
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    // Lets the job's loop end on any way out of the test, so a failed assertion does not leave its
    // thread polling forever.
    ~Release() { *flag = true; }
  } release_on_every_way_out{released};
  harness_.table.add_job("export_video", commands::args(),
                         [released](const AppHandle&, JobState& state) -> std::expected<bool, std::string> {
                           // Polls every 2 ms until the test releases it or cancellation is asked
                           // for.
                           while (!released->load() && !state.cancel_requested.load()) {
                             std::this_thread::sleep_for(2ms);
                           }
                           return true;
                         });
  auto resolver = std::make_shared<commands::testing::WaitingResolver>();
  platform::InvokeCall call{"export_video", nlohmann::json::object(), resolver, harness_.sink};
  // Wraps the call before dispatch so the hold is taken when the job starts and dropped when it
  // answers.
  keep_awake_until_answered(call, *session_);
  ASSERT_TRUE(harness_.dispatcher().dispatch_command(call));
  // Exactly one hold while the job runs.
  EXPECT_EQ(session_->holds.load(), 1);
  *released = true;
  ASSERT_TRUE(resolver->wait()) << "the job answered";
  // Let go before the answer: the page hears of the end with the machine free to sleep.
  EXPECT_EQ(session_->holds.load(), 0);
  // The reason is asked for once, with the job's name.
  EXPECT_EQ(session_->reasons, std::vector<std::string>{"正在导出视频"});
}

// The page's process is lost while its tidy runs: the page loaded again
// reads back what it handed over, sees the job run, hears when it ends, and
// takes its answer once.
TEST_F(DesktopCommands, AJobsAnswerWaitsForThePageLoadedAfterItsPageWasLost) {
  using namespace std::chrono_literals;
  using nlohmann::json;
  auto memory = std::make_shared<platform::PageMemory>();
  register_page_memory_commands(harness_.table, memory, harness_.state);
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { *flag = true; }
  } release_on_every_way_out{released};
  harness_.table.add_job("tidy_subtitles", commands::args(),
                         [released](const AppHandle&, JobState& state) -> std::expected<json, std::string> {
                           while (!released->load() && !state.cancel_requested.load()) {
                             std::this_thread::sleep_for(2ms);
                           }
                           return json{{"path", "/v/a.zh.srt"}, {"cueCount", 2}};
                         });
  // The page hands over its own state as a JSON string, which is kept as text.
  ASSERT_TRUE(harness_.call("keep_page_state", json{{"state", R"({"srtPath":"/v/a.srt"})"}}).ok);
  auto resolver = std::make_shared<commands::testing::WaitingResolver>();
  platform::InvokeCall call{"tidy_subtitles", json::object(), resolver, harness_.sink};
  // Wraps the call so that, if the page is lost, its answer is kept in `memory` instead of only
  // going to the resolver.
  keep_answer_for_lost_page(call, memory);
  ASSERT_TRUE(harness_.dispatcher().dispatch_command(call));

  const json nothing_lost = {{"running", false}, {"paused", false}, {"answer", nullptr}};
  EXPECT_EQ(json::parse(harness_.call("lost_job").json), nothing_lost) << "its page still waits for it";
  memory->page_lost();
  // The shared job state is paused so that `page_state` can be seen to report it.
  harness_.state->paused = true;
  auto answer = harness_.call("page_state");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json), (json{{"state", R"({"srtPath":"/v/a.srt"})"},
                                            {"job", {{"running", true}, {"paused", true}, {"answer", nullptr}}}}));
  harness_.state->paused = false;

  *released = true;
  ASSERT_TRUE(resolver->wait()) << "the job answered";
  const auto events = harness_.sink->events();
  ASSERT_FALSE(events.empty());
  // The reloaded page is told by an event with a null payload. It fetches the answer itself
  // through `lost_job`.
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"lost-job-ended", "null"}));
  answer = harness_.call("lost_job");
  EXPECT_EQ(
      json::parse(answer.json),
      (json{{"running", false},
            {"paused", false},
            {"answer",
             {{"command", "tidy_subtitles"}, {"ok", true}, {"value", {{"path", "/v/a.zh.srt"}, {"cueCount", 2}}}}}}));
  EXPECT_EQ(json::parse(harness_.call("lost_job").json), nothing_lost) << "taken once";

  answer =
      harness_.call("keep_page_state", json{{"state", std::string(platform::PageMemory::kMaxStateBytes + 1, ' ')}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text(), "页面状态过大，无法保存");
}

TEST(KeepAwakeReason, NamesTheJobInChinese) {
  EXPECT_EQ(keep_awake_reason("download_video"), "正在下载视频");
  EXPECT_EQ(keep_awake_reason("transcribe_media"), "正在识别字幕");
  // A job name with no entry gets the general reason.
  EXPECT_EQ(keep_awake_reason("a_job_added_later"), "正在处理任务");
}

// A file whose name is no UTF-8 (Latin-1 here), given on the command line:
// the page gets it with each such byte as a lone surrogate, and the same
// text sent back names the very file, not one that is "missing".
TEST_F(DesktopCommands, ANameInBytesThatAreNoUtf8ComesBackByteForByte) {
  outputs::register_commands(harness_.table);
  const std::string name = (root_ / "caf\xE9 \xB2\xBB.mp4").string();
  std::ofstream(name) << "video";
  std::string program = "korvinta";
  std::string argument = name;
  char* argv[] = {program.data(), argument.data()};
  // The name goes through the same command-line parsing as a real start, so its bytes reach the
  // session unchanged.
  session_->files = parse_run_options(2, argv).files;

  const auto answer = harness_.call("take_opened_files");
  ASSERT_TRUE(answer.ok) << answer.json;
  const std::string shown = root_.string() + "/caf\\udce9 \\udcb2\\udcbb.mp4";
  EXPECT_EQ(answer.json, R"([{"path":")" + shown + R"(","status":"ok"}])");
  EXPECT_TRUE(scope_->resolve(name)) << "the page may play it";

  // What the page's JSON.stringify writes of that text, as its next call.
  auto message =
      platform::parse_bridge_message(R"({"kind":"invoke","cmd":"path_exists","args":{"path":")" + shown + R"("}})");
  ASSERT_TRUE(message) << message.error();
  const auto& invoke = std::get<platform::InvokeMessage>(*message);
  const auto status = harness_.call(invoke.cmd, invoke.args);
  ASSERT_TRUE(status.ok) << status.json;
  // The file identity matches the real file, which shows the command looked up the very file named
  // in bytes.
  EXPECT_EQ(nlohmann::json::parse(status.json),
            (nlohmann::json{{"exists", true},
                            {"isFile", true},
                            {"fileId", files::identity_text(*files::replaceable_file(name))},
                            {"linkTarget", nullptr}}));
}

}  // namespace
}  // namespace korvinta::app

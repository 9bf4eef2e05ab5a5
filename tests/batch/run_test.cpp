// The batch through its commands, as the page drives it, with the real
// ffmpeg, the test recogniser (tests/fakes/whisper-cli) and the loopback AI
// service (tests/fakes/account-service, as the user's own service): local
// videos through recognition, the translating tidy and a track export, one
// after another; a failing video, its retry, the review stop, the choice
// for files that stand at an output's name, a pause that hands the job slot
// to another job, a cancel, and a queue taken up again by a new start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "batch/commands.hpp"
#include "commands/command_harness.hpp"
#include "commands/job_commands.hpp"
#include "fakes/account_service.hpp"
#include "omnivoice/voice_fixture.hpp"
#include "process/job_slot.hpp"
#include "subtitle_ai/commands.hpp"
#include "support/clips.hpp"
#include "support/export_style.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvinta::testing::slurp;
using korvinta::testing::wait_until;
using nlohmann::json;

class BatchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new korvinta::testing::FakeAccountService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  void SetUp() override {
    service_->reset();
    const fs::path data = root_.path() / "data";
    whisper_ = data / "korvinta" / "whisper";
    fs::create_directories(root_.path() / "home");
    fs::create_directories(whisper_);
    ::setenv("HOME", (root_.path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("KORVINTA_TEST_MODEL_SIZE", "16", 1);
    ::unsetenv("KORVINTA_FAKE_WHISPER_MODE");
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
    fs::copy_file(fs::path(KORVINTA_SOURCE_DIR) / "tests/fakes/whisper-cli", whisper_ / "whisper-cli");
    korvinta::testing::write(whisper_ / "ggml-small.bin", std::string(16, 'm'));
    videos_ = root_.path() / "videos";
    out_ = root_.path() / "out";
    fs::create_directories(videos_);
    start_service();
  }

  void TearDown() override { stop_runner(); }

  // The batch as a start of the application makes it: its queue in the data folder.
  void start_service() {
    ServiceOptions options;
    options.queue_file = [this]() -> std::expected<fs::path, std::string> {
      fs::create_directories(root_.path() / "data" / "korvinta");
      return root_.path() / "data" / "korvinta" / "batch.json";
    };
    options.environment.tidy = [](std::string_view proxy) {
      ai_service::ServiceSettings own;
      own.mode = ai_service::Mode::kOwn;
      own.base_url = service_->base_url() + "/v1";
      own.model = "own-model";
      return subtitle_ai::service_environment(nullptr, own, proxy);
    };
    options.environment.exporting = [] { return exporter::default_export_environment(); };
    options.progress_interval = 0ms;
    batch_ = std::make_shared<BatchService>(options);
    harness_ = std::make_unique<commands::testing::CommandHarness>();
    register_commands(harness_->table, batch_);
    commands::register_job_commands(harness_->table);
  }

  // Ends whatever the runner does and waits until it has let the slot go.
  void stop_runner() {
    if (!batch_ || !harness_) return;
    if (batch_->running()) {
      if (auto signal_tree = commands::cancel_job(*harness_->state)) signal_tree();
    }
    EXPECT_TRUE(wait_until(30s, "the batch's runner to end", [&] { return !batch_->running(); }));
  }

  // A copy of a short clip with sound (or without) under `name`.
  fs::path video(const std::string& name, bool sound = true) {
    const fs::path clip = sound ? korvinta::testing::mp4_with_aac() : korvinta::testing::silent_mp4();
    fs::copy_file(clip, videos_ / name, fs::copy_options::overwrite_existing);
    return videos_ / name;
  }

  json settings(json extra = json::object()) {
    json s{{"outputDir", out_.string()},
           {"subtitles", "speech"},
           {"translate", true},
           {"export", true},
           {"exportStyle", korvinta::testing::export_look_with({{"srtPath", nullptr},
                                                                {"srtText", nullptr},
                                                                {"svgPath", nullptr},
                                                                {"bundledLogo", false},
                                                                {"audioPath", nullptr},
                                                                {"subtitleMode", "track"}})}};
    s.merge_patch(extra);
    return s;
  }

  commands::testing::Answer call(const std::string& name, json args = json::object()) {
    return harness_->call(name, std::move(args));
  }

  json add(const std::vector<fs::path>& files, json extra = json::object()) {
    json sources = json::array();
    for (const auto& file : files) sources.push_back(file.string());
    const auto answer = call("batch_add", {{"sources", sources}, {"settings", settings(std::move(extra))}});
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json);
  }

  json state() {
    const auto answer = call("batch_state");
    EXPECT_TRUE(answer.ok) << answer.json;
    return json::parse(answer.json);
  }

  json item(std::size_t index) { return state()["items"][index]; }

  // Waits until the runner has let go of the slot.
  ::testing::AssertionResult settled(std::chrono::seconds limit = 60s) {
    return wait_until(limit, "the batch to settle", [&] { return !batch_->running(); });
  }

  // The subtitle streams of a video, each with the text of its cues.
  static std::vector<std::string> track_texts(const fs::path& video) {
    const auto run = korvinta::testing::run_tool(
        korvinta::testing::kFfmpeg, {"-v", "error", "-i", video.string(), "-map", "0:s:0", "-f", "srt", "-"});
    return {run.stdout_text};
  }

  static korvinta::testing::FakeAccountService* service_;
  korvinta::testing::TempDir root_{"batch-run"};
  fs::path whisper_;
  fs::path videos_;
  fs::path out_;
  std::shared_ptr<BatchService> batch_;
  std::unique_ptr<commands::testing::CommandHarness> harness_;
};

korvinta::testing::FakeAccountService* BatchRun::service_ = nullptr;

TEST_F(BatchRun, RunsEveryVideoThroughItsStepsOneAfterAnother) {
  const fs::path first = video("lesson one.mp4");
  const fs::path second = video("lesson two.mp4");
  const json added = add({first, second});
  ASSERT_EQ(added["added"].size(), 2u);
  EXPECT_EQ(added["refused"], json::array());
  // The same video again, and a line that is none, are refused with why.
  const json again = add({first, root_.path() / "notes.txt"});
  EXPECT_EQ(again["added"], json::array());
  EXPECT_EQ(again["refused"][0]["reason"], "找不到文件：" + (root_.path() / "notes.txt").string());
  EXPECT_EQ(again["refused"][1]["reason"], "已在队列中");

  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(settled());
  const json done = state();
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(done["finished"], true);
  for (const json& video : done["items"]) {
    EXPECT_EQ(video["status"], "done") << video.dump();
    EXPECT_EQ(video["percent"], 100);
    const json& outputs = video["outputs"];
    ASSERT_TRUE(outputs["video"].is_string()) << video.dump();
    EXPECT_EQ(fs::path(outputs["video"].get<std::string>()).parent_path(), out_);
    EXPECT_THAT(slurp(outputs["subtitle"].get<std::string>()), ::testing::HasSubstr("第 2 句的中文译文。"));
    EXPECT_THAT(track_texts(outputs["video"].get<std::string>())[0], ::testing::HasSubstr("第 2 句的中文译文。"));
  }
  EXPECT_EQ(done["items"][0]["outputs"]["subtitle"], (out_ / "lesson one.recognized.zh.srt").string());
  EXPECT_EQ(done["items"][0]["outputs"]["original"], (out_ / "lesson one.recognized.srt").string());
  EXPECT_EQ(done["items"][0]["outputs"]["video"], (out_ / "lesson one_subtitled.mp4").string());
  // The sources stay as they were; the output folder holds only the outputs.
  EXPECT_EQ(korvinta::testing::names_in(videos_), (std::vector<std::string>{"lesson one.mp4", "lesson two.mp4"}));
  EXPECT_EQ(korvinta::testing::names_in(out_).size(), 6u);

  // One video at a time, one step at a time, in order.
  std::vector<std::string> running;
  for (const auto& [event, payload] : harness_->sink->events()) {
    if (event != "batch-changed") continue;
    const json changed = json::parse(payload);
    if (changed.contains("item") && changed["item"]["status"] == "running") {
      const std::string step = changed["item"]["step"];
      const std::string entry = std::to_string(changed["item"]["id"].get<int>()) + " " + step;
      if (running.empty() || running.back() != entry) running.push_back(entry);
    }
  }
  EXPECT_THAT(running, ::testing::ElementsAre("1 subtitles", "1 translate", "1 export", "2 subtitles", "2 translate",
                                              "2 export"));
}

TEST_F(BatchRun, AFailingVideoIsMarkedTheOthersGoOnAndRetryRunsItFromItsStep) {
  const fs::path quiet = video("quiet.mp4", false);
  const fs::path talk = video("talk.mp4");
  add({quiet, talk});
  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(settled());
  json failed = item(0);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["step"], "subtitles");
  EXPECT_THAT(failed["error"].get<std::string>(), ::testing::HasSubstr("声音"));
  EXPECT_EQ(item(1)["status"], "done");

  // The user gives the video its sound; 重试 takes it from where it failed.
  video("quiet.mp4");
  const auto retried = call("batch_retry", {{"id", failed["id"]}});
  ASSERT_TRUE(retried.ok) << retried.json;
  ASSERT_TRUE(settled());
  EXPECT_EQ(item(0)["status"], "done");
  EXPECT_EQ(item(0)["error"], nullptr);
  EXPECT_EQ(call("batch_retry", {{"id", failed["id"]}}).text(), "这个视频没有失败，不用重试");
  EXPECT_TRUE(call("batch_remove", {{"id", failed["id"]}}).ok);
  EXPECT_EQ(state()["items"].size(), 1u);
}

// With the review stop, each video stops after its subtitles (here, their
// translation) while the others go on; 继续 exports what the user saved.
TEST_F(BatchRun, TheReviewStopWaitsForTheUserAndTheRestUsesTheSubtitlesAsSaved) {
  add({video("a.mp4"), video("b.mp4")}, {{"reviewAfterSubtitles", true}});
  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(settled());
  json waiting = state();
  for (const json& video : waiting["items"]) {
    EXPECT_EQ(video["status"], "review") << video.dump();
    EXPECT_EQ(video["step"], "export");
    EXPECT_EQ(video["outputs"]["video"], nullptr);
  }
  EXPECT_EQ(waiting["finished"], false);

  const std::string subtitle = waiting["items"][1]["outputs"]["subtitle"];
  std::ofstream(subtitle, std::ios::trunc) << "1\n00:00:00,000 --> 00:00:01,500\n校对过的字幕\n";
  ASSERT_TRUE(call("batch_continue", {{"id", waiting["items"][1]["id"]}}).ok);
  ASSERT_TRUE(settled());
  EXPECT_EQ(item(0)["status"], "review");
  const json reviewed = item(1);
  EXPECT_EQ(reviewed["status"], "done");
  EXPECT_THAT(track_texts(reviewed["outputs"]["video"].get<std::string>())[0], ::testing::HasSubstr("校对过的字幕"));
  EXPECT_EQ(slurp(subtitle), "1\n00:00:00,000 --> 00:00:01,500\n校对过的字幕\n") << "the user's version stays";
  EXPECT_EQ(call("batch_continue", {{"id", reviewed["id"]}}).text(), "这个视频没有在等校对");
}

TEST_F(BatchRun, FilesAtAnOutputsNameAreNumberedReplacedOrKeptAsChosenOnce) {
  struct Case {
    const char* existing;
    std::vector<std::string> names;
    std::string status;
    bool ours;  // the recognised file at its own name is this run's
  };
  const Case cases[] = {
      {"number",
       {"v.recognized-2.srt", "v.recognized-2.zh.srt", "v.recognized.srt", "v.recognized.zh.srt", "v_subtitled-2.mp4",
        "v_subtitled.mp4"},
       "done",
       false},
      {"replace", {"v.recognized.srt", "v.recognized.zh.srt", "v_subtitled.mp4"}, "done", true},
      {"skip", {"v.recognized.srt", "v.recognized.zh.srt", "v_subtitled.mp4"}, "skipped", false},
  };
  for (const auto& c : cases) {
    stop_runner();
    fs::remove_all(out_);
    fs::remove(root_.path() / "data" / "korvinta" / "batch.json");
    start_service();
    fs::create_directories(out_);
    for (const char* name : {"v.recognized.srt", "v.recognized.zh.srt", "v_subtitled.mp4"}) {
      korvinta::testing::write(out_ / name, "1\n00:00:00,000 --> 00:00:01,000\nthe user's own\n");
    }
    add({video("v.mp4")});
    ASSERT_TRUE(call("batch_start", {{"existing", c.existing}}).ok);
    ASSERT_TRUE(settled());
    EXPECT_EQ(item(0)["status"], c.status) << c.existing << " " << item(0).dump();
    EXPECT_EQ(korvinta::testing::names_in(out_), c.names) << c.existing;
    EXPECT_EQ(slurp(out_ / "v.recognized.srt") == "1\n00:00:00,000 --> 00:00:01,000\nthe user's own\n", !c.ours)
        << c.existing;
  }
  EXPECT_EQ(call("batch_start", {{"existing", "overwrite"}}).text(),
            "已有文件的处理方式只能是 number、replace 或 skip");
}

// A pause holds the step that runs; a job asked for meanwhile takes the
// slot over, and the step starts again when the batch goes on.
TEST_F(BatchRun, APausedBatchHandsTheSlotToAnotherJobAndGoesOnLater) {
  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "hang", 1);
  add({video("long.mp4")});
  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(wait_until(30s, "the recogniser to run", [&] { return harness_->state->child_pid != 0; }));
  // Any other job is refused while the batch runs.
  auto refused = commands::run_job(*harness_->state, [] { return std::expected<int, std::string>(1); });
  EXPECT_EQ(refused.error(), "批量处理正在进行");

  ASSERT_TRUE(call("batch_pause").ok);
  EXPECT_EQ(state()["paused"], true);
  EXPECT_EQ(state()["running"], true);
  // The page's resume at the end of its flows leaves the batch paused.
  ASSERT_TRUE(call("resume_job").ok);
  EXPECT_TRUE(harness_->state->paused);

  auto other = commands::run_job(*harness_->state, [] { return std::expected<int, std::string>(7); });
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(*other, 7);
  ASSERT_TRUE(settled());
  json handed = state();
  EXPECT_EQ(handed["paused"], true);
  EXPECT_EQ(handed["items"][0]["status"], "waiting");
  EXPECT_EQ(handed["items"][0]["step"], "subtitles");
  EXPECT_FALSE(harness_->state->paused) << "the next job runs unpaused";

  ::unsetenv("KORVINTA_FAKE_WHISPER_MODE");
  ASSERT_TRUE(call("batch_continue").ok);
  ASSERT_TRUE(settled());
  EXPECT_EQ(item(0)["status"], "done");
}

// 取消 stops the batch at once and leaves nothing half-written; a new start
// of the application finds the queue as it stood and goes on from the step
// that was cut off, redoing none that finished.
TEST_F(BatchRun, ACancelledBatchGoesOnAfterARestartWithoutRedoingAFinishedStep) {
  add({video("first.mp4"), video("second.mp4")});
  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(settled());
  // The first is done; the second is taken back to the start of its export
  // to be cut off there.
  const fs::path queue_file = root_.path() / "data" / "korvinta" / "batch.json";
  stop_runner();
  batch_.reset();
  harness_.reset();
  json kept = json::parse(slurp(queue_file));
  json& second = kept["items"][1];
  second["status"] = "running";
  second["step"] = "export";
  second["done"] = json::array({"subtitles", "translate"});
  fs::remove(second["files"]["exported"].get<std::string>());
  second["files"]["exported"] = nullptr;
  korvinta::testing::write(queue_file, kept.dump());
  const auto before = korvinta::testing::names_in(out_);
  const auto recognised_at = fs::last_write_time(out_ / "second.recognized.zh.srt");

  start_service();
  EXPECT_EQ(item(1)["status"], "waiting");
  EXPECT_EQ(item(1)["step"], "export");
  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "fail", 1);  // a recognition now would fail the video
  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(settled());
  EXPECT_EQ(item(1)["status"], "done") << item(1).dump();
  EXPECT_EQ(fs::last_write_time(out_ / "second.recognized.zh.srt"), recognised_at);
  auto after = korvinta::testing::names_in(out_);
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_THAT(after, ::testing::Contains("second_subtitled.mp4"));
}

TEST_F(BatchRun, ACancelStopsTheBatchAndTheCutStepLeavesNothingBehind) {
  ::setenv("KORVINTA_FAKE_WHISPER_MODE", "hang", 1);
  add({video("long.mp4")});
  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(wait_until(30s, "the recogniser to run", [&] { return harness_->state->child_pid != 0; }));
  ASSERT_TRUE(call("cancel_job").ok);
  ASSERT_TRUE(settled());
  const json stopped = state();
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["paused"], false);
  EXPECT_EQ(stopped["items"][0]["status"], "waiting");
  EXPECT_EQ(stopped["items"][0]["step"], "subtitles");
  EXPECT_EQ(korvinta::testing::names_in(out_), std::vector<std::string>{});
}

// The dub speaks the subtitle in use (the translation) in the voice chosen
// for the batch, and the export puts the dub in place of the video's sound.
TEST_F(BatchRun, TheDubSpeaksTheTranslationInTheChosenVoiceAndTheExportCarriesIt) {
  const fs::path voice_home = root_.path() / "data" / "korvinta" / "omnivoice";
  omnivoice::testing::make_voice_environment(voice_home);
  if (HasFatalFailure()) return;
  omnivoice::testing::write_file(voice_home / "hf/hub/models--k2-fsa--OmniVoice/refs/main", "r1");
  omnivoice::testing::write_file(voice_home / "installed.json", R"({"device":"cpu","endpoint":""})");
  const fs::path log = root_.path() / "omnivoice.log";
  ::setenv("KORVINTA_FAKE_OMNIVOICE_LOG", log.c_str(), 1);

  add({video("talk.mp4")}, {{"dub", true}, {"voice", {{"voice", "male"}}}, {"dubBackground", "replace"}});
  ASSERT_TRUE(call("batch_start").ok);
  ASSERT_TRUE(settled(180s));
  ::unsetenv("KORVINTA_FAKE_OMNIVOICE_LOG");
  const json done = item(0);
  ASSERT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(done["outputs"]["dub"], (out_ / "talk_zh_dub.mp3").string());
  EXPECT_EQ(done["outputs"]["video"], (out_ / "talk_dub_subtitled.mp4").string());

  // The voice is made in the chosen voice, then speaks the translated cues.
  std::vector<json> generated;
  std::istringstream calls(slurp(log));
  for (std::string line; std::getline(calls, line);) {
    json voice_call = json::parse(line);
    if (voice_call["call"] == "generate") generated.push_back(std::move(voice_call));
  }
  ASSERT_GE(generated.size(), 2u);
  EXPECT_EQ(generated[0]["instruct"], "male");
  for (std::size_t i = 1; i < generated.size(); ++i) {
    EXPECT_THAT(generated[i]["text"].get<std::string>(), ::testing::HasSubstr("句的中文译文"));
  }

  // The video's own sound is a steady tone; the dub is speech with pauses.
  const auto pauses = [](const std::string& file) {
    const auto run = korvinta::testing::run_tool(
        korvinta::testing::kFfmpeg,
        {"-v", "info", "-i", file, "-map", "0:a:0", "-af", "silencedetect=d=0.15", "-f", "null", "-"});
    return run.stderr_text.find("silence_start") != std::string::npos;
  };
  EXPECT_FALSE(pauses((videos_ / "talk.mp4").string()));
  EXPECT_TRUE(pauses(done["outputs"]["video"].get<std::string>()));
}

}  // namespace
}  // namespace korvinta::batch

// The installer and the model check run for real: uv is the fake uv (a real
// venv with Debian's python3 and stub packages), prefetch.py runs in that
// venv, and uv's release and the model hub are the loopback voice server.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/command_harness.hpp"
#include "common/crypto.hpp"
#include "omnivoice/commands.hpp"
#include "omnivoice/installer.hpp"
#include "omnivoice/model.hpp"
#include "omnivoice/scripts.hpp"
#include "omnivoice/separator.hpp"
#include "platform/executable.hpp"
#include "process/job_slot.hpp"
#include "process/probe.hpp"
#include "support/background_job.hpp"
#include "support/wait.hpp"
#include "voice_fixture.hpp"
#include "voice_server.hpp"

namespace korvinta::omnivoice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::processes_mentioning;
using testing::ProgressRecorder;
using testing::read_file;
using testing::write_file;

using korvinta::testing::BackgroundJob;
using korvinta::testing::wait_until;
using testing::kFakes;

// getline drops the final empty piece after a trailing newline, so "a\n" gives one line and empty
// text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets a PATH limited to root_/bin and the system folders, a loopback voice server set
// up from settings_, and the installer's test URL variables pointing at that server. The
// fake-control variables are cleared so that nothing carries over between tests.
class InstallTest : public testing::VoiceHomeTest {
 protected:
  void SetUp() override {
    VoiceHomeTest::SetUp();
    fs::create_directories(root_ / "bin");
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    server_ = std::make_unique<testing::VoiceServer>(root_ / "server.json");
    // Both hubs start at revision r1. The official one serves two files and the mirror serves one.
    // The server appends every request path to the log named here.
    settings_ = {{"uv", "ok"},
                 {"official", {{"revision", "r1"}, {"files", {{"config.json", "{}"}, {"model.bin", "weights"}}}}},
                 {"mirror", {{"revision", "r1"}, {"files", {{"config.json", "{}"}}}}},
                 {"log", (root_ / "requests.log").string()}};
    server_->configure(settings_);
    server_->start();
    ::setenv("KORVINTA_TEST_URL_UV", server_->url("/uv").c_str(), 1);
    ::setenv("KORVINTA_TEST_SHA256_UV", "", 1);
    ::setenv("KORVINTA_TEST_URL_HUB", server_->url("/official").c_str(), 1);
    ::setenv("KORVINTA_TEST_URL_HUB_MIRROR", server_->url("/mirror").c_str(), 1);
    ::setenv("KORVINTA_FAKE_VOICE_STUBS", (kFakes + "/voice-stubs").c_str(), 1);
    ::setenv("KORVINTA_FAKE_UV_LOG", (root_ / "uv.log").c_str(), 1);
    // setenv lasts for the whole process, so a switch left by an earlier test would otherwise
    // change this one.
    for (const char* name : {"KORVINTA_FAKE_UV_FAIL", "KORVINTA_FAKE_UV_HANG", "KORVINTA_FAKE_TORCH_CUDA",
                             "KORVINTA_FAKE_OMNIVOICE_BROKEN", "KORVINTA_FAKE_NVIDIA_SMI_OUTPUT"}) {
      ::unsetenv(name);
    }
    // The recorder is kept under its own type so tests can inspect it, while app_ hands the same
    // object to the code being tested.
    sink_ = std::make_shared<ProgressRecorder>();
    app_ = sink_;
  }
  void TearDown() override {
    server_->stop();
    VoiceHomeTest::TearDown();
  }

  // Sends the whole of settings_ again, so earlier changes in a test stay in force.
  void configure(const std::function<void(json&)>& change) {
    change(settings_);
    server_->configure(settings_);
  }
  std::vector<std::string> requests() { return lines_of(read_file(root_ / "requests.log")); }
  // The fake uv writes one JSON object per call. The tests read args, cwd and proxy from it.
  std::vector<json> uv_calls() {
    std::vector<json> calls;
    for (const auto& line : lines_of(read_file(root_ / "uv.log"))) calls.push_back(json::parse(line));
    return calls;
  }
  void put_nvidia_smi(const std::string& output) {
    fs::create_symlink(kFakes + "/nvidia-smi", root_ / "bin" / "nvidia-smi");
    ::setenv("KORVINTA_FAKE_NVIDIA_SMI_OUTPUT", output.c_str(), 1);
  }
  // Calls made while building the ready environment are removed from uv.log, so tests count only
  // the calls of the install they start.
  void make_environment() {
    testing::make_voice_environment(home_);
    fs::remove(root_ / "uv.log");
  }

  std::expected<OmnivoiceStatus, std::string> install(const std::string& proxy = "") {
    return run_install_omnivoice_command(app_, state_, proxy);
  }
  // Drops messages ending in " MB" so that progress on sizes stays out of the compared list of
  // steps.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (auto& m : sink_->distinct_messages()) {
      if (!m.ends_with(" MB")) out.push_back(std::move(m));
    }
    return out;
  }

  std::unique_ptr<testing::VoiceServer> server_;
  json settings_;
  std::shared_ptr<ProgressRecorder> sink_;
  AppHandle app_;
  JobState state_;
};

// A full install from an empty home. The PyTorch step appears twice: once before OmniVoice, and
// again after "confirming PyTorch", because the OmniVoice install may have changed it.
TEST_F(InstallTest, FullInstallOnCpuFromNothing) {
  const auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->installed);
  EXPECT_EQ(status->device, "cpu");
  EXPECT_EQ(status->home, home_.string());
  EXPECT_EQ(steps(),
            (std::vector<std::string>{"正在准备安装工具…", "正在下载安装工具…", "正在安装 Python…",
                                      "正在创建 Python 环境…", "正在安装 CPU 版 PyTorch…", "正在安装 OmniVoice…",
                                      "正在确认 PyTorch…", "正在安装 CPU 版 PyTorch…", "正在检查 OmniVoice…",
                                      "正在下载语音模型…", "正在连接Hugging Face…", "正在下载语音模型 1/2 config.json",
                                      "正在下载语音模型 2/2 model.bin", "OmniVoice 已安装，使用 CPU"}));
  EXPECT_EQ(sink_->events().back().percent, 100.0);
  EXPECT_FALSE(sink_->foreign());
  // The first hub answered, so the endpoint recorded in the marker is empty.
  EXPECT_EQ(read_file(home_ / "installed.json"), R"({"device":"cpu","endpoint":""})");
  EXPECT_EQ(platform::check_executable(home_ / "uv"), platform::ExecutableCheck::kExecutable);
  EXPECT_EQ(read_file(home_ / "uv"), read_file(kFakes + "/uv"));
  // refs/main holds the official hub's revision, which shows the model came from there.
  EXPECT_EQ(read_file(home_ / "hf/hub/models--k2-fsa--OmniVoice/refs/main"), "r1");
  EXPECT_EQ(read_file(home_ / "prefetch.py"), std::string(prefetch_script()));

  const auto calls = uv_calls();
  // Five calls: Python, venv, PyTorch, OmniVoice, then PyTorch again with identical args (calls[4]
  // == calls[2]).
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0]["args"], json({"python", "install", "3.12"}));
  EXPECT_EQ(calls[1]["args"], json({"venv", (home_ / "venv").string(), "--python", "3.12"}));
  // In the torch args, position 7 follows pip, install, --python, the path, --reinstall and the
  // two package pins, so it is the index flag.
  EXPECT_EQ(calls[2]["args"][7], "--index-url") << calls[2];
  EXPECT_EQ(calls[3]["args"].back(), "omnivoice");
  EXPECT_EQ(calls[4]["args"], calls[2]["args"]);
  for (const auto& call : calls) {
    EXPECT_EQ(call["cwd"], home_.string()) << "uv runs in the voice folder";
    EXPECT_TRUE(call["proxy"].is_null()) << "a blank proxy sets no proxy variable";
  }
}

// The GPU probe output together with the fake torch's CUDA switch leads to the cuda device. The
// PyTorch args then use --extra-index-url at position 7.
TEST_F(InstallTest, GpuInstallsTheCudaBuildAndSaysSo) {
  put_nvidia_smi("NVIDIA GeForce RTX 4090, 1, 2, 3\n");
  ::setenv("KORVINTA_FAKE_TORCH_CUDA", "1", 1);
  const auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->device, "cuda");
  EXPECT_TRUE(sink_->saw("正在安装显卡版 PyTorch…"));
  EXPECT_EQ(sink_->messages().back(), "OmniVoice 已安装，使用显卡");
  EXPECT_EQ(uv_calls()[2]["args"][7], "--extra-index-url");
}

// A probe that exists but prints nothing counts as having no GPU.
TEST_F(InstallTest, NvidiaSmiWithoutOutputMeansCpu) {
  put_nvidia_smi("");
  ASSERT_TRUE(install());
  EXPECT_TRUE(sink_->saw("正在安装 CPU 版 PyTorch…"));
  EXPECT_FALSE(sink_->saw("正在安装显卡版 PyTorch…"));
}

// A marker plus an interpreter answers at once, but only after the proxy is checked, so a scheme
// that is not allowed is still refused. A valid call emits a single event at 100 percent and sends
// no request.
TEST_F(InstallTest, InstalledEnvironmentAnswersAtOnceButTheProxyIsCheckedFirst) {
  make_environment();
  write_file(home_ / "installed.json", R"({"device":"cpu","endpoint":""})");
  const auto refused = install("ftp://127.0.0.1:21");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("代理只支持 ")) << refused.error();

  const auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->installed);
  ASSERT_EQ(sink_->events().size(), 1u);
  EXPECT_EQ(sink_->events()[0].message, "OmniVoice 已安装");
  EXPECT_EQ(sink_->events()[0].percent, 100.0);
  EXPECT_TRUE(requests().empty()) << "nothing is fetched";
}

// make_environment writes no marker, so the import probe takes the fast path. uv is skipped and
// only the model download runs. Setting r2 shows that a new revision was fetched.
TEST_F(InstallTest, FastPathWhenTheEnvironmentImports) {
  make_environment();
  configure([](json& s) { s["official"]["revision"] = "r2"; });
  const auto direct = install();
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_TRUE(direct->installed);
  EXPECT_TRUE(uv_calls().empty()) << "no uv step on the fast path";
  EXPECT_EQ(steps().front(), "正在下载语音模型…");
  EXPECT_EQ(steps().back(), "OmniVoice 已安装，使用 CPU");
  EXPECT_EQ(read_file(home_ / "hf/hub/models--k2-fsa--OmniVoice/refs/main"), "r2");
}

// The application was started from a folder of the user's (say ~/Downloads)
// that holds Python modules named like the voice packages and uv's
// configuration files, each of which would announce itself in a marker.
// `python -c` puts its working folder first on the module path and uv reads
// uv.toml and pyproject.toml from its working folder, so the voice programs
// must run elsewhere: the install and the model download succeed with the
// environment's own packages and nothing of the folder runs.
TEST_F(InstallTest, VoiceProgramsReadNothingFromTheFolderTheApplicationStartedIn) {
  const fs::path folder = root_ / "Downloads";
  const std::string marker = (root_ / "hostile-module-ran").string();
  for (const char* module : {"torch", "omnivoice", "huggingface_hub", "torchaudio"}) {
    write_file(folder / (std::string(module) + ".py"),
               "open(" + json(marker).dump() + ", 'a').write('" + module + "\\n')\nraise SystemExit('hostile')\n");
  }
  write_file(folder / "uv.toml", "index-url = \"http://127.0.0.1:9/hostile\"\n");
  write_file(folder / "pyproject.toml", "[tool.uv]\nindex-url = \"http://127.0.0.1:9/hostile\"\n");

  // The working folder is changed for this test and restored in the destructor, so later tests
  // start in the usual folder even if an ASSERT returns early.
  struct StartedIn {
    fs::path before = fs::current_path();
    explicit StartedIn(const fs::path& folder) { fs::current_path(folder); }
    ~StartedIn() { fs::current_path(before); }
  } started_in(folder);

  const auto full = install();
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->device, "cpu");
  // Removing only the marker keeps the venv, so the second run goes through the fast path.
  fs::remove(home_ / "installed.json");
  const auto fast = install();  // the device probe and the model download again
  ASSERT_TRUE(fast) << fast.error();
  // The marker file exists only if one of the folder's modules was imported. On failure, its
  // contents name which ones.
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
  for (const auto& call : uv_calls()) EXPECT_EQ(call["cwd"], home_.string());
}

// With OmniVoice broken, the fast-path probe fails and a full install follows. That install stops
// because the stub stays broken. The existing venv is reused (no venv call), the error shows the
// Python message without protocol prefixes, and no marker is written.
TEST_F(InstallTest, ProbeThatFailsFallsBackToAFullInstallKeepingTheVenv) {
  make_environment();
  write_file(home_ / "venv" / "marker-of-the-old-venv", "");
  ::setenv("KORVINTA_FAKE_OMNIVOICE_BROKEN", "1", 1);
  const auto failed = install();
  ASSERT_FALSE(failed) << "the stub stays broken after reinstalling";
  ::unsetenv("KORVINTA_FAKE_OMNIVOICE_BROKEN");
  EXPECT_EQ(failed.error().find("KV_"), std::string::npos);
  EXPECT_TRUE(failed.error().find("the fake omnivoice is broken") != std::string::npos) << failed.error();
  const auto calls = uv_calls();
  ASSERT_EQ(calls.size(), 4u) << "python, two PyTorch steps and OmniVoice; no new venv";
  EXPECT_TRUE(fs::exists(home_ / "venv" / "marker-of-the-old-venv"));
  EXPECT_FALSE(fs::exists(home_ / "installed.json"));
  EXPECT_FALSE(omnivoice_status().installed);
}

// The marker of an earlier installation outlives its environment (the venv
// was deleted by hand). An install that then fails at any step, even one past
// making the interpreter, reads as not installed, and the next install runs
// the steps again instead of answering at once.
TEST_F(InstallTest, InstallFailingOverAnOldMarkerReadsNotInstalledAndRunsAgain) {
  // For every uv step that can fail, an old cuda marker must be gone afterwards. Otherwise the
  // status would report a device for an install that failed.
  for (const char* step : {"python", "venv", "torch", "omnivoice"}) {
    fs::remove_all(home_ / "venv");
    write_file(home_ / "installed.json", R"({"device":"cuda","endpoint":""})");
    ::setenv("KORVINTA_FAKE_UV_FAIL", step, 1);
    const auto failed = install();
    ASSERT_FALSE(failed) << step;
    EXPECT_EQ(failed.error(), "error: the fake " + std::string(step) + " step failed");
    EXPECT_FALSE(omnivoice_status().installed) << step;
    EXPECT_EQ(omnivoice_status().device, "") << step;
    EXPECT_FALSE(fs::exists(home_ / "installed.json")) << step;
    // For the later steps the interpreter already exists, so "not installed" can only come from
    // the marker being removed.
    if (step == std::string("torch") || step == std::string("omnivoice")) {
      EXPECT_TRUE(venv_python_path(home_)) << step << ": the failed run made the interpreter";
    }
  }

  ::unsetenv("KORVINTA_FAKE_UV_FAIL");
  // The log is cleared so that the final check sees only the calls of the retry.
  fs::remove(root_ / "uv.log");
  const auto again = install();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->installed);
  EXPECT_EQ(again->device, "cpu");
  EXPECT_FALSE(uv_calls().empty()) << "the steps ran again";
  EXPECT_EQ(steps().back(), "OmniVoice 已安装，使用 CPU");
}

// A venv folder with no interpreter is replaced whole, which removes leftover files.
TEST_F(InstallTest, VenvFolderWithoutInterpreterIsMadeAgain) {
  write_file(home_ / "venv" / "leftover", "");
  ASSERT_TRUE(install());
  EXPECT_FALSE(fs::exists(home_ / "venv" / "leftover"));
  EXPECT_TRUE(venv_python_path(home_));
}

// Each bad uv download mode gets its own text. The home folder ends up existing but empty, with no
// partial uv or other file, and uv never runs.
TEST_F(InstallTest, BadDownloadsOfUvEachGetTheirText) {
  struct Case {
    std::string mode;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"403", "下载安装工具失败：HTTP 403 Forbidden"},
           {"html", "下载到的安装工具不是压缩包，可能被网络拦截。"},
           {"bad-sum", "下载到的安装工具校验失败（SHA-256 不符），可能被网络拦截"},
           {"no-uv", "压缩包里没有 uv"},
       }) {
    configure([&](json& s) { s["uv"] = c.mode; });
    const auto status = install();
    ASSERT_FALSE(status) << c.mode;
    EXPECT_EQ(status.error(), c.error) << c.mode;
    EXPECT_FALSE(fs::exists(home_ / "uv")) << c.mode;
    EXPECT_EQ(std::distance(fs::directory_iterator(home_), fs::directory_iterator()), 0) << "nothing left behind";
    EXPECT_TRUE(uv_calls().empty());
  }
}

// A pinned sum set in the environment that cannot match the download is used instead of fetching a
// .sha256 file, as the request log shows.
TEST_F(InstallTest, PinnedSumIsUsedInPlaceOfTheSumsFile) {
  ::setenv("KORVINTA_TEST_SHA256_UV", std::string(64, 'a').c_str(), 1);
  const auto status = install();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "下载到的安装工具校验失败（SHA-256 不符），可能被网络拦截");
  for (const auto& request : requests()) EXPECT_FALSE(request.ends_with(".sha256")) << request;
}

// Waits for the download step and gives the transfer a moment to be under way, then cancels. The
// answer is the cancelled text, and no uv file is written.
TEST_F(InstallTest, CancelDuringTheUvDownloadWritesNoUv) {
  configure([](json& s) { s["uv"] = "slow"; });
  BackgroundJob running(state_, [&] { return install(); });
  ASSERT_TRUE(wait_until(20s, "the download of uv to start", [&] { return sink_->saw("正在下载安装工具…"); }));
  std::this_thread::sleep_for(300ms);
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  const auto status = running.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "已取消");
  EXPECT_FALSE(fs::exists(home_ / "uv"));
}

// uv hangs on pip. The test waits until a process whose command line names the home's uv exists,
// then cancels. After that, no such process may remain and no marker may be written.
TEST_F(InstallTest, CancelDuringAUvStepLeavesNoProcess) {
  ::setenv("KORVINTA_FAKE_UV_HANG", "pip", 1);
  BackgroundJob running(state_, [&] { return install(); });
  ASSERT_TRUE(wait_until(30s, "the PyTorch step", [&] { return sink_->saw("正在安装 CPU 版 PyTorch…"); }));
  ASSERT_TRUE(wait_until(20s, "the PyTorch step's uv to run",
                         [&] { return processes_mentioning(home_.string() + "/uv") > 0; }));
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(running.get().error(), "已取消");
  EXPECT_EQ(processes_mentioning(home_.string() + "/uv"), 0u);
  EXPECT_FALSE(fs::exists(home_ / "installed.json"));
}

TEST_F(InstallTest, FailedUvStepAnswersItsErrorOutputAndUvGetsTheProxy) {
  fs::create_directories(home_);
  fs::copy_file(kFakes + "/uv", home_ / "uv");
  ::setenv("KORVINTA_FAKE_UV_FAIL", "python", 1);
  const auto status = install(" 127.0.0.1:9 ");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "error: the fake python step failed");
  EXPECT_EQ(uv_calls().at(0)["proxy"], "http://127.0.0.1:9");
  EXPECT_TRUE(requests().empty()) << "uv is there: nothing is downloaded";
}

// The official hub is down, so the mirror serves the model, and the marker records the mirror's
// URL as the endpoint.
TEST_F(InstallTest, ModelDownloadFallsBackToTheMirror) {
  configure([](json& s) { s["official"]["mode"] = "down"; });
  const auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(sink_->saw("Hugging Face不可用，正在切换下载源…"));
  EXPECT_EQ(read_file(home_ / "installed.json"), R"({"device":"cpu","endpoint":")" + server_->url("/mirror") + "\"}");
}

// With both hubs down, the error starts with the download-failure line and then gives a reason for
// each source.
TEST_F(InstallTest, DeadHubsEndTheInstallWithEveryReason) {
  configure([](json& s) {
    s["official"]["mode"] = "down";
    s["mirror"]["mode"] = "down";
  });
  const auto status = install();
  ASSERT_FALSE(status);
  EXPECT_EQ(lines_of(status.error()).front(), "语音模型下载失败。") << status.error();
  EXPECT_TRUE(status.error().find("Hugging Face：") != std::string::npos);
  EXPECT_TRUE(status.error().find("镜像：") != std::string::npos);
  EXPECT_FALSE(omnivoice_status().installed);
}

// Every check test starts with a ready venv but no marker. Each test writes the marker it needs.
class ModelCheckTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    make_environment();
  }
  std::expected<bool, std::string> check(const std::string& proxy = "") {
    return check_omnivoice_model_job(app_, state_, proxy);
  }
};

// The installation is checked before the proxy: an invalid proxy is reported only once both marker
// and interpreter exist. No request is made in either case.
TEST_F(ModelCheckTest, NeedsAnInstallationBeforeLookingAtTheProxy) {
  EXPECT_EQ(check("ftp://x").error(), "请先安装 OmniVoice") << "no marker";
  write_file(home_ / "installed.json", R"({"device":"cpu"})");
  fs::rename(home_ / "venv", home_ / "venv-away");
  EXPECT_EQ(check().error(), "请先安装 OmniVoice") << "no interpreter";
  fs::rename(home_ / "venv-away", home_ / "venv");
  EXPECT_TRUE(check("ftp://x").error().starts_with("代理只支持 "));
  EXPECT_TRUE(requests().empty());
}

// A successful check through the official hub replaces the old endpoint with "" and keeps the
// device. A second check finds the model current and answers false.
TEST_F(ModelCheckTest, EmptyCacheDownloadsThenACurrentModelIsLeftAlone) {
  write_file(home_ / "installed.json", R"({"device":"cuda","endpoint":"https://old.example"})");
  auto updated = check();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(*updated);
  EXPECT_EQ(sink_->messages().front(), "正在检查语音模型…");
  EXPECT_EQ(sink_->messages().back(), "语音模型已更新");
  EXPECT_EQ(sink_->events().back().percent, 100.0);
  EXPECT_EQ(read_file(home_ / "installed.json"), R"({"device":"cuda","endpoint":""})");

  sink_ = std::make_shared<ProgressRecorder>();
  app_ = sink_;
  updated = check();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(*updated);
  // The final message appears twice in this list, which shows a current model is reported as two
  // separate events.
  EXPECT_EQ(sink_->messages(), (std::vector<std::string>{"正在检查语音模型…", "正在检查Hugging Face上的模型版本…",
                                                         "语音模型已是最新", "语音模型已是最新"}));
}

TEST_F(ModelCheckTest, MirrorAnswersWhenTheHubIsDown) {
  write_file(home_ / "installed.json", R"({"device":"cpu","endpoint":""})");
  configure([](json& s) { s["official"]["mode"] = "down"; });
  const auto updated = check();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(*updated);
  EXPECT_TRUE(sink_->saw("Hugging Face不可用，正在切换下载源…"));
  EXPECT_EQ(read_file(home_ / "installed.json"), R"({"device":"cpu","endpoint":")" + server_->url("/mirror") + "\"}");
}

// drop_once makes the official hub drop model.bin once. The download retries it there (attempt 2
// of 3) and does not switch to the mirror.
TEST_F(ModelCheckTest, DroppedDownloadIsRetried) {
  write_file(home_ / "installed.json", R"({"device":"cpu","endpoint":""})");
  configure([](json& s) { s["official"]["drop_once"] = {"model.bin"}; });
  const auto updated = check();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(sink_->saw("下载 model.bin时连接中断，正在重试（2/3）…"));
  EXPECT_FALSE(sink_->saw("Hugging Face不可用，正在切换下载源…"));
}

// A failed check leaves the marker exactly as it was, including its mirror endpoint.
TEST_F(ModelCheckTest, FailedCheckLeavesTheMarker) {
  write_file(home_ / "installed.json", R"({"device":"cpu","endpoint":"https://hf-mirror.com"})");
  configure([](json& s) {
    s["official"]["mode"] = "down";
    s["mirror"]["mode"] = "down";
  });
  const auto updated = check();
  ASSERT_FALSE(updated);
  EXPECT_EQ(lines_of(updated.error()).front(), "语音模型检查失败。");
  EXPECT_EQ(read_file(home_ / "installed.json"), R"({"device":"cpu","endpoint":"https://hf-mirror.com"})");
}

TEST_F(ModelCheckTest, CommandsAnswerThroughTheTable) {
  commands::testing::CommandHarness harness;
  register_commands(harness.table);
  // A job runs Python and ffmpeg: give it room on a busy machine.
  auto call = [&](const std::string& name, json args) {
    auto resolver = harness.start(name, std::move(args));
    // resolver is empty when the command did not start. The 90-second wait allows for the slow
    // Python and ffmpeg runs.
    auto answer = resolver ? resolver->wait(std::chrono::seconds(90)) : std::nullopt;
    EXPECT_TRUE(answer) << name << " did not answer";
    // A placeholder answer keeps later checks failing cleanly instead of reading a missing value.
    return answer.value_or(commands::testing::Answer{false, "\"no answer\""});
  };
  auto answer = call("omnivoice_status", json::object());
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), json::parse(R"({"installed":false,"device":"","home":")" + home_.string() +
                                                  R"(","separator":false,"separatorBytes":84141911})"));
  write_file(home_ / "installed.json", R"({"device":"cpu"})");
  answer = call("check_omnivoice_model", json{{"proxy", ""}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"updated":true})");
  // A null proxy is refused while the args are parsed, before any job runs.
  answer = call("install_omnivoice", json{{"proxy", nullptr}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text().starts_with("invalid args `proxy` for command `install_omnivoice`")) << answer.text();
  answer = call("install_omnivoice", json{{"proxy", ""}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"installed":true,"device":"cpu","home":")" + home_.string() +
                             R"(","separator":false,"separatorBytes":84141911})");
}

// The separator's own step: Demucs into the voice environment by the fake uv,
// its model from the loopback server, checked against the pinned sum.
class SeparatorInstallTest : public InstallTest {
 protected:
  // The server serves the fake separator model. Its pinned sum is computed from the same content,
  // and its size is published, so the installer's checks pass.
  void SetUp() override {
    InstallTest::SetUp();
    configure([](json& s) { s["separator"] = std::string(testing::kFakeSeparatorModel); });
    ::setenv("KORVINTA_TEST_URL_SEPARATOR", server_->url("/separator/955717e8-8726e21a.th").c_str(), 1);
    ::setenv("KORVINTA_TEST_SHA256_SEPARATOR", common::sha256_hex(testing::kFakeSeparatorModel).c_str(), 1);
    ::setenv("KORVINTA_TEST_SEPARATOR_BYTES", std::to_string(testing::kFakeSeparatorModel.size()).c_str(), 1);
    ::unsetenv("KORVINTA_FAKE_DEMUCS_BROKEN");
  }
  // These variables are set per test and last for the whole process, so they are cleared here.
  void TearDown() override {
    for (const char* name : {"KORVINTA_TEST_URL_SEPARATOR", "KORVINTA_TEST_SHA256_SEPARATOR",
                             "KORVINTA_TEST_SEPARATOR_BYTES", "KORVINTA_FAKE_DEMUCS_BROKEN"}) {
      ::unsetenv(name);
    }
    InstallTest::TearDown();
  }
  void make_installed_environment() {
    make_environment();
    write_file(home_ / "installed.json", R"({"device":"cpu","endpoint":""})");
  }
  std::expected<OmnivoiceStatus, std::string> install_separator() {
    return run_install_separator_command(app_, state_, "");
  }
  // Counts only the logged requests for the separator model's path.
  std::size_t model_requests() {
    std::size_t count = 0;
    for (const auto& line : requests()) count += line.starts_with("/separator/");
    return count;
  }
};

TEST_F(SeparatorInstallTest, InstallsThePackageAndTheCheckedModelThenAnswersAtOnce) {
  make_installed_environment();
  EXPECT_FALSE(omnivoice_status().separator);
  const auto status = install_separator();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->installed);
  EXPECT_TRUE(status->separator);
  EXPECT_EQ(status->separator_bytes, testing::kFakeSeparatorModel.size());
  EXPECT_EQ(steps(), (std::vector<std::string>{"正在安装人声分离组件…", "正在下载人声分离模型…",
                                               "正在检查人声分离组件…", "人声分离已安装"}));
  const auto calls = uv_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"],
            json({"pip", "install", "--python", (home_ / "venv/bin/python").string(), "demucs==4.0.1"}));
  EXPECT_EQ(read_file(home_ / "separator/955717e8-8726e21a.th"), testing::kFakeSeparatorModel);
  EXPECT_EQ(read_file(home_ / "separator/ready.json"),
            R"({"file":"955717e8-8726e21a.th","sha256":")" + common::sha256_hex(testing::kFakeSeparatorModel) + "\"}");
  // installed_separator_model returns the model path once ready.json matches the pinned sum.
  EXPECT_EQ(installed_separator_model(home_), home_ / "separator/955717e8-8726e21a.th");

  // Again, through the command table: nothing is fetched or installed.
  commands::testing::CommandHarness harness;
  register_commands(harness.table);
  // A second run through the command table answers at once: the request and uv-call counts stay at
  // one.
  auto resolver = harness.start("install_separator", json{{"proxy", ""}});
  const auto answer = resolver ? resolver->wait(std::chrono::seconds(60)) : std::nullopt;
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(json::parse(answer->json).at("separator"), true);
  EXPECT_EQ(model_requests(), 1u);
  EXPECT_EQ(uv_calls().size(), 1u);

  // A pinned sum that changed (a new model in a new build) asks for it again.
  ::setenv("KORVINTA_TEST_SHA256_SEPARATOR", std::string(64, 'a').c_str(), 1);
  // The status compares ready.json with the current pinned sum, so a new sum makes the separator
  // read as missing.
  EXPECT_FALSE(omnivoice_status().separator);
}

// A body whose sum does not match is refused with the mismatch text. The separator folder exists
// but holds neither the model nor a partial file.
TEST_F(SeparatorInstallTest, AModelWithAnotherSumIsNeverPutInPlace) {
  make_installed_environment();
  configure([](json& s) { s["separator"] = "<html>a captive portal</html>"; });
  const auto status = install_separator();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "下载到的人声分离模型校验失败（SHA-256 不符），可能被网络拦截");
  EXPECT_TRUE(fs::is_empty(home_ / "separator")) << "neither the model nor a partial file";
  EXPECT_FALSE(omnivoice_status().separator);
}

// With an empty pinned sum, the install refuses before any request, uv call or folder creation.
TEST_F(SeparatorInstallTest, WithoutAPinnedSumNothingIsInstalledOrFetched) {
  make_installed_environment();
  ::setenv("KORVINTA_TEST_SHA256_SEPARATOR", "", 1);
  EXPECT_EQ(install_separator().error(), kSeparatorNoSumText);
  EXPECT_EQ(model_requests(), 0u);
  EXPECT_TRUE(uv_calls().empty());
  EXPECT_FALSE(fs::exists(home_ / "separator"));
}

// The separator needs the voice install first. A demucs that cannot load gives an error with the
// loading prefix and the Python message, and ready.json is not written. The retry keeps the
// checked model and does not fetch it again.
TEST_F(SeparatorInstallTest, NeedsTheVoiceEnvironmentAndAPackageThatLoads) {
  EXPECT_EQ(install_separator().error(), "请先安装 OmniVoice");
  EXPECT_EQ(model_requests(), 0u);

  make_installed_environment();
  ::setenv("KORVINTA_FAKE_DEMUCS_BROKEN", "1", 1);
  const auto status = install_separator();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("人声分离组件装好了，但无法载入：")) << status.error();
  EXPECT_NE(status.error().find("the fake demucs is broken"), std::string::npos) << status.error();
  EXPECT_FALSE(fs::exists(home_ / "separator/ready.json"));

  // A second attempt keeps the checked model and fetches nothing again.
  ::unsetenv("KORVINTA_FAKE_DEMUCS_BROKEN");
  ASSERT_TRUE(install_separator());
  EXPECT_EQ(model_requests(), 1u);
  EXPECT_TRUE(omnivoice_status().separator);
}

}  // namespace
}  // namespace korvinta::omnivoice

#include "transcribe/components.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/crypto.hpp"
#include "fakes/loopback_server.hpp"
#include "tinyproxy.hpp"
#include "transcribe_fixture.hpp"
#include "zip_builder.hpp"

namespace korvinta::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProgressRecorder;
using testing::read_file;
using testing::write_file;

constexpr std::uint64_t kTestModelSize = 300'000;
const std::string kNetworkHint = "\n\n模型需要从网络下载。如果下载失败，请在设置里打开代理后重试。";

std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(DownloadProgressMessage, ShowsMegabytesAndTheExpectedTotal) {
  constexpr std::uint64_t kMiB = 1'048'576;
  EXPECT_EQ(download_progress_message(kModelLabel, 12 * kMiB + kMiB / 2, kModelSize),
            "正在下载语音识别模型（约 466 MB）… 12 MB / 465 MB");  // 12.5 goes to the even 12
  EXPECT_EQ(download_progress_message(kRecogniserLabel, 3 * kMiB + kMiB * 6 / 10, std::nullopt),
            "正在下载语音识别程序… 4 MB");
  EXPECT_EQ(download_progress_message(kRecogniserLabel, 0, 0), "正在下载语音识别程序… 0 MB / 0 MB");
  EXPECT_EQ(download_percent(50, 200), 25.0);
  EXPECT_EQ(download_percent(50, std::nullopt), std::nullopt);
  EXPECT_EQ(download_percent(50, 0), std::nullopt);
}

TEST(ConfiguredSources, ATestBuildMovesTheAddressesTheSumAndTheModelSize) {
  ::setenv("KORVINTA_TEST_URL_WHISPER", "http://127.0.0.1:1/whisper.zip", 1);
  ::setenv("KORVINTA_TEST_SHA256_WHISPER", std::string(64, 'A').c_str(), 1);
  ::setenv("KORVINTA_TEST_URL_MODEL", "http://127.0.0.1:1/hub/ggml-small.bin", 1);
  ::setenv("KORVINTA_TEST_URL_MODEL_MIRROR", "http://127.0.0.1:1/mirror/ggml-small.bin", 1);
  ::setenv("KORVINTA_TEST_MODEL_SIZE", "16", 1);
  auto sources = configured_sources();
  EXPECT_EQ(sources.archive_url, "http://127.0.0.1:1/whisper.zip");
  EXPECT_EQ(sources.archive_sha256, std::string(64, 'a'));
  EXPECT_EQ(sources.model_urls, (std::vector<std::string>{"http://127.0.0.1:1/hub/ggml-small.bin",
                                                          "http://127.0.0.1:1/mirror/ggml-small.bin"}));
  EXPECT_EQ(sources.model_size, 16u);

  // An emptied mirror is left out; a size that is no number keeps the real one.
  ::setenv("KORVINTA_TEST_URL_MODEL_MIRROR", "", 1);
  ::setenv("KORVINTA_TEST_MODEL_SIZE", "16 bytes", 1);
  sources = configured_sources();
  EXPECT_EQ(sources.model_urls, (std::vector<std::string>{"http://127.0.0.1:1/hub/ggml-small.bin"}));
  EXPECT_EQ(sources.model_size, kModelSize);
  for (const char* name : {"KORVINTA_TEST_URL_WHISPER", "KORVINTA_TEST_SHA256_WHISPER", "KORVINTA_TEST_URL_MODEL",
                           "KORVINTA_TEST_URL_MODEL_MIRROR", "KORVINTA_TEST_MODEL_SIZE"}) {
    ::unsetenv(name);
  }
}

class ComponentDownloadTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    model_ = pattern_bytes(kTestModelSize);
    auto& s = server_.server();
    s.Get("/model", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(model_, "application/octet-stream");
    });
    s.Get("/model-short", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(model_.substr(0, model_.size() - 10), "text/html");
    });
    s.Get("/model-chunked", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      serve_chunked(res, model_);
    });
    s.Get("/model-huge-chunked", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      serve_chunked(res, pattern_bytes(kTestModelSize + kModelCapMargin + 1));
    });
    s.Get("/model-huge-announced", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(pattern_bytes(kTestModelSize + kModelCapMargin + 1), "application/octet-stream");
    });
    // The first 64 KiB at once, the rest only after release_ is set.
    s.Get("/model-slow", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content_provider(model_.size(), "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= 65'536) {
                                   while (!release_ && !server_.stopping()) std::this_thread::sleep_for(10ms);
                                   if (server_.stopping()) return false;
                                 }
                                 const size_t n = std::min<size_t>({length, 65'536, model_.size() - offset});
                                 return sink.write(model_.data() + offset, n);
                               });
    });
    s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/broken", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    s.Get("/archive", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(archive_, "application/zip");
    });
    s.Get("/archive-chunked", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      serve_chunked(res, archive_);
    });
    server_.start();
    sink_ = std::make_shared<ProgressRecorder>();
  }

  void count(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    ++hits_[req.path];
    if (req.has_header("Via")) via_ = req.get_header_value("Via");
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  void serve_chunked(httplib::Response& res, std::string body) {
    res.set_chunked_content_provider(
        "application/octet-stream", [body = std::move(body)](size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          return sink.write(body.data() + offset, std::min<size_t>(30'000, body.size() - offset));
        });
  }

  ComponentSources model_sources(std::vector<std::string> paths) {
    ComponentSources sources;
    for (const auto& p : paths) sources.model_urls.push_back(server_.url(p));
    sources.model_size = kTestModelSize;
    return sources;
  }
  ComponentSources archive_sources(const std::string& path, std::string body) {
    archive_ = std::move(body);
    ComponentSources sources;
    sources.archive_url = server_.url(path);
    sources.archive_sha256 = common::sha256_hex(archive_);
    return sources;
  }
  JobContext job(std::optional<std::string> proxy = std::nullopt) {
    return JobContext{sink_, state_, std::move(proxy)};
  }
  std::set<std::string> listing() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(whisper_, ec)) names.insert(e.path().filename().string());
    return names;
  }

  std::string model_;
  std::string archive_;
  std::shared_ptr<ProgressRecorder> sink_;
  JobState state_;
  std::atomic<bool> release_{false};
  std::mutex mutex_;
  std::map<std::string, int> hits_;
  std::string via_;
  // Declared last, so it stops (and its handlers end) before the members
  // above that they read are destroyed.
  korvinta::testing::LoopbackServer server_;
};

TEST_F(ComponentDownloadTest, TheMirrorServesTheModelWhenTheHubAnswers404) {
  auto model = install_speech_model(job(), whisper_, model_sources({"/missing", "/model"}));
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(*model, whisper_ / "ggml-small.bin");
  EXPECT_EQ(read_file(*model), model_);
  EXPECT_EQ(listing(), (std::set<std::string>{"ggml-small.bin"}));
  // One start per source, then the first block of the mirror's body at once
  // (later ones at most every 400 ms).
  const auto events = sink_->events();
  ASSERT_GE(events.size(), 3u);
  for (size_t i : {0, 1}) {
    EXPECT_EQ(events[i].message, "正在下载语音识别模型（约 466 MB）…");
    EXPECT_EQ(events[i].percent, std::nullopt);
  }
  EXPECT_EQ(events[2].message, "正在下载语音识别模型（约 466 MB）… 0 MB / 0 MB");
  ASSERT_TRUE(events[2].percent.has_value());
  EXPECT_GT(*events[2].percent, 0.0);
  EXPECT_LE(*events[2].percent, 100.0);
}

TEST_F(ComponentDownloadTest, WhenBothSourcesFailTheMirrorsTextComesWithTheHint) {
  auto model = install_speech_model(job(), whisper_, model_sources({"/missing", "/broken"}));
  ASSERT_FALSE(model.has_value());
  EXPECT_EQ(model.error(), "下载语音识别模型（约 466 MB）失败：HTTP 500 Internal Server Error" + kNetworkHint);
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(ComponentDownloadTest, ABodyOfTheWrongLengthIsIncompleteAndTheNextSourceIsTried) {
  auto model = install_speech_model(job(), whisper_, model_sources({"/model-short", "/model"}));
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(read_file(*model), model_);

  fs::remove(*model);
  auto both_short = install_speech_model(job(), whisper_, model_sources({"/model-short", "/model-short"}));
  ASSERT_FALSE(both_short.has_value());
  EXPECT_EQ(both_short.error(), "语音识别模型下载不完整" + kNetworkHint);
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(ComponentDownloadTest, ABodyPastTheCapStopsThatSource) {
  for (const char* path : {"/model-huge-chunked", "/model-huge-announced"}) {
    SCOPED_TRACE(path);
    auto model = install_speech_model(job(), whisper_, model_sources({path}));
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error(), "语音识别模型（约 466 MB）比预期大，已停止下载" + kNetworkHint);
    EXPECT_EQ(listing(), std::set<std::string>{});
  }
}

TEST_F(ComponentDownloadTest, WithoutALengthTheModelStillShowsAPercentAndTheArchiveOnlyMegabytes) {
  ASSERT_TRUE(install_speech_model(job(), whisper_, model_sources({"/model-chunked"})).has_value());
  const auto model_events = sink_->events();
  ASSERT_GE(model_events.size(), 2u);
  EXPECT_EQ(model_events.back().message, "正在下载语音识别模型（约 466 MB）… 0 MB / 0 MB");
  EXPECT_TRUE(model_events.back().percent.has_value());

  sink_ = std::make_shared<ProgressRecorder>();
  auto sources = archive_sources("/archive-chunked", testing::make_zip({{"bin/whisper-cli", "#!/bin/sh\n"}}));
  ASSERT_TRUE(install_recogniser(job(), whisper_, sources).has_value());
  bool saw_megabytes = false;
  for (const auto& e : sink_->events()) {
    if (e.message.starts_with("正在下载语音识别程序… ")) {
      saw_megabytes = true;
      EXPECT_EQ(e.message, "正在下载语音识别程序… 0 MB");
      EXPECT_EQ(e.percent, std::nullopt);
    }
  }
  EXPECT_TRUE(saw_megabytes);
}

TEST_F(ComponentDownloadTest, AModelOfTheExactSizeStaysAndAnyOtherIsFetchedAgain) {
  write_file(whisper_ / "ggml-small.bin", std::string(kTestModelSize, 'k'));
  auto kept = install_speech_model(job(), whisper_, model_sources({"/model"}));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(hits("/model"), 0);
  EXPECT_EQ(read_file(*kept), std::string(kTestModelSize, 'k'));

  write_file(whisper_ / "ggml-small.bin", std::string(kTestModelSize - 1, 'k'));
  auto replaced = install_speech_model(job(), whisper_, model_sources({"/model"}));
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(hits("/model"), 1);
  EXPECT_EQ(read_file(*replaced), model_);
}

TEST_F(ComponentDownloadTest, TheRecogniserArchiveIsUnpackedOnlyWhenItsSumMatches) {
  const std::string zip = testing::make_zip({{"release/bin/whisper-cli", "#!/bin/sh\necho fake\n"},
                                             {"release\\lib\\libwhisper.so.1",
                                              "\x7f"
                                              "ELF"},
                                             {"release/README.md", "text"}});
  auto sources = archive_sources("/archive", zip);
  auto installed = install_recogniser(job(), whisper_, sources);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(installed->program, whisper_ / "whisper-cli");
  EXPECT_EQ(installed->library_dir, whisper_);
  EXPECT_EQ(listing(), (std::set<std::string>{"whisper-cli", "libwhisper.so.1"}));
  EXPECT_TRUE(sink_->saw("正在解压语音识别程序…"));

  // Found in its folder now: nothing is downloaded again.
  ASSERT_TRUE(install_recogniser(job(), whisper_, sources).has_value());
  EXPECT_EQ(hits("/archive"), 1);
}

TEST_F(ComponentDownloadTest, ARecogniserDownloadThatIsNotTheExpectedArchiveWritesNothing) {
  auto tampered = archive_sources("/archive", testing::make_zip({{"whisper-cli", "#!/bin/sh\n"}}));
  tampered.archive_sha256 = std::string(64, '0');
  auto refused = install_recogniser(job(), whisper_, tampered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("下载到的语音识别程序校验不符")) << refused.error();
  EXPECT_FALSE(fs::exists(whisper_));

  auto portal = install_recogniser(job(), whisper_, archive_sources("/archive", "<html>please sign in</html>"));
  ASSERT_FALSE(portal.has_value());
  EXPECT_EQ(portal.error(), "下载到的语音识别程序不是压缩包，可能被网络拦截。可在设置里填写代理后重试。");
  EXPECT_FALSE(fs::exists(whisper_));

  auto without_program =
      install_recogniser(job(), whisper_, archive_sources("/archive", testing::make_zip({{"lib/libggml.so", "x"}})));
  ASSERT_FALSE(without_program.has_value());
  EXPECT_EQ(without_program.error(), "压缩包里没有 whisper-cli");
}

TEST_F(ComponentDownloadTest, WithoutAPinnedSourceNothingIsDownloadedAndTheUserIsToldToInstallIt) {
  auto unpinned = archive_sources("/archive", testing::make_zip({{"whisper-cli", "#!/bin/sh\n"}}));
  unpinned.archive_sha256.clear();
  for (const auto& sources : {ComponentSources{}, unpinned}) {
    auto result = install_recogniser(job(), whisper_, sources);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("下载语音识别程序失败：")) << result.error();
    EXPECT_NE(result.error().find("\n\n请先安装 whisper.cpp 的 whisper-cli"), std::string::npos) << result.error();
  }
  EXPECT_EQ(hits("/archive"), 0);
}

TEST_F(ComponentDownloadTest, CancellingFromAnotherThreadStopsWithoutTryingTheMirror) {
  auto running = std::async(std::launch::async, [&] {
    return install_speech_model(job(), whisper_, model_sources({"/model-slow", "/model"}));
  });
  while (sink_->events().size() < 2) std::this_thread::sleep_for(5ms);  // the first block arrived
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "已取消");
  EXPECT_EQ(hits("/model"), 0);
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(ComponentDownloadTest, PausingHoldsTheDownloadUntilResumed) {
  // Paused before it starts: nothing is asked of the server.
  state_.paused = true;
  auto before_start =
      std::async(std::launch::async, [&] { return install_speech_model(job(), whisper_, model_sources({"/model"})); });
  EXPECT_EQ(before_start.wait_for(400ms), std::future_status::timeout);
  EXPECT_EQ(hits("/model"), 0);
  state_.paused = false;
  ASSERT_TRUE(before_start.get().has_value());

  // Paused while the body arrives: the download does not end until resumed.
  fs::remove(whisper_ / "ggml-small.bin");
  sink_ = std::make_shared<ProgressRecorder>();
  auto during = std::async(std::launch::async,
                           [&] { return install_speech_model(job(), whisper_, model_sources({"/model-slow"})); });
  while (sink_->events().size() < 2) std::this_thread::sleep_for(5ms);
  state_.paused = true;
  release_ = true;
  EXPECT_EQ(during.wait_for(600ms), std::future_status::timeout);
  state_.paused = false;
  ASSERT_EQ(during.wait_for(10s), std::future_status::ready);
  auto model = during.get();
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(read_file(*model), model_);
}

TEST_F(ComponentDownloadTest, TheUsersProxyCarriesTheDownload) {
  testing::TinyProxy proxy;
  const auto port = testing::TinyProxy::start(proxy, root_);
  ASSERT_TRUE(port.has_value()) << "tinyproxy must be installed (scripts/setup installs it)";
  auto model =
      install_speech_model(job("http://127.0.0.1:" + std::to_string(*port)), whisper_, model_sources({"/model"}));
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(read_file(*model), model_);
  EXPECT_NE(via_.find("tinyproxy"), std::string::npos) << "the request did not pass the proxy: Via=" << via_;
}

}  // namespace
}  // namespace korvinta::transcribe

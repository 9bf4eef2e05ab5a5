/*
 * Tests the component downloads: progress text and percent, the sources that environment variables
 * can override, and install_speech_model and install_recogniser run against a loopback HTTP
 * server. The fixture registers routes that serve the model whole, short, chunked, past the size
 * cap or slowly, and serve a release archive and a JSON listing; count() records each request's
 * path and Via header. Tests build ComponentSources that point at those routes, run an install
 * through a JobContext holding the progress sink, the shared job state and an optional proxy, and
 * then check the result or error text, the server hits and the whisper_ folder. Cancelling and
 * pausing are done by setting state_ fields while a BackgroundJob runs the install and the slow
 * routes hold the body back.
 */
#include "transcribe/components.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "archive_builder.hpp"
#include "common/crypto.hpp"
#include "fakes/loopback_server.hpp"
#include "net/download.hpp"
#include "support/background_job.hpp"
#include "support/wait.hpp"
#include "tinyproxy.hpp"
#include "transcribe_fixture.hpp"

namespace korvinta::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProgressRecorder;
using testing::read_file;
using testing::write_file;

// model_sources gives the installer this as the expected size, so only a body of exactly 300,000
// bytes counts as complete.
constexpr std::uint64_t kTestModelSize = 300'000;
// The archive routes end in this name, so its file name in the URL matches the asset the listing
// is searched for.
constexpr std::string_view kComponentsAsset = "whisper-bin-ubuntu-x64.tar.gz";
// This hint follows a blank line at the end of model download failures, as the three failure tests
// expect.
const std::string kNetworkHint = "\n\n模型需要从网络下载。如果下载失败，请在设置里打开代理后重试。";

// Fills the body with a 23-letter cycle, e.g. byte 24 is 'b', so a truncated or shifted body never
// equals model_.
std::string pattern_bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

TEST(DownloadProgressMessage, ShowsMegabytesAndTheExpectedTotal) {
  constexpr std::uint64_t kMiB = 1'048'576;
  EXPECT_EQ(download_progress_message(kModelLabel, 12 * kMiB + kMiB / 2, kModelSize),
            "正在下载语音识别模型（约 466 MB）… 12 MB / 465 MB");  // 12.5 goes to the even 12
  // 3.6 MiB rounds to 4 MB, and without a known total the text gives no "/ total" part.
  EXPECT_EQ(download_progress_message(kRecogniserLabel, 3 * kMiB + kMiB * 6 / 10, std::nullopt),
            "正在下载语音识别程序… 4 MB");
  // A total of 0 is still printed as "0 MB / 0 MB", but the percent for it is nullopt, so nothing
  // is divided by zero.
  EXPECT_EQ(download_progress_message(kRecogniserLabel, 0, 0), "正在下载语音识别程序… 0 MB / 0 MB");
  EXPECT_EQ(download_percent(50, 200), 25.0);
  EXPECT_EQ(download_percent(50, std::nullopt), std::nullopt);
  EXPECT_EQ(download_percent(50, 0), std::nullopt);
}

// Environment variables are process-wide, so this test sets them, reads configured_sources, and
// unsets all of them before it ends.
TEST(ConfiguredSources, ATestBuildMovesTheAddressesTheSumAndTheModelSize) {
  ::setenv("KORVINTA_TEST_URL_WHISPER", "http://127.0.0.1:1/whisper.tar.gz", 1);
  ::setenv("KORVINTA_TEST_URL_WHISPER_RELEASE", "http://127.0.0.1:1/releases/tags/v1", 1);
  ::setenv("KORVINTA_TEST_SHA256_WHISPER", std::string(64, 'A').c_str(), 1);
  ::setenv("KORVINTA_TEST_URL_MODEL", "http://127.0.0.1:1/hub/ggml-small.bin", 1);
  ::setenv("KORVINTA_TEST_URL_MODEL_MIRROR", "http://127.0.0.1:1/mirror/ggml-small.bin", 1);
  ::setenv("KORVINTA_TEST_MODEL_SIZE", "16", 1);
  auto sources = configured_sources();
  EXPECT_EQ(sources.archive_url, "http://127.0.0.1:1/whisper.tar.gz");
  EXPECT_EQ(sources.release_url, "http://127.0.0.1:1/releases/tags/v1");
  // The sum given in upper case comes back in lower case.
  EXPECT_EQ(sources.archive_sha256, std::string(64, 'a'));
  EXPECT_EQ(sources.model_urls, (std::vector<std::string>{"http://127.0.0.1:1/hub/ggml-small.bin",
                                                          "http://127.0.0.1:1/mirror/ggml-small.bin"}));
  EXPECT_EQ(sources.model_size, 16u);

  // An emptied mirror is left out; a size that is no number keeps the real one.
  ::setenv("KORVINTA_TEST_URL_MODEL_MIRROR", "", 1);
  ::setenv("KORVINTA_TEST_MODEL_SIZE", "16 bytes", 1);
  // An empty mirror is dropped rather than kept as an empty URL, and "16 bytes" is not accepted as
  // a size even though it begins with digits.
  sources = configured_sources();
  EXPECT_EQ(sources.model_urls, (std::vector<std::string>{"http://127.0.0.1:1/hub/ggml-small.bin"}));
  EXPECT_EQ(sources.model_size, kModelSize);
  for (const char* name :
       {"KORVINTA_TEST_URL_WHISPER", "KORVINTA_TEST_URL_WHISPER_RELEASE", "KORVINTA_TEST_SHA256_WHISPER",
        "KORVINTA_TEST_URL_MODEL", "KORVINTA_TEST_URL_MODEL_MIRROR", "KORVINTA_TEST_MODEL_SIZE"}) {
    ::unsetenv(name);
  }

  // The built-in sources: the pinned release's Linux archive, checked
  // against the digest its own release's listing gives for that file name.
  sources = configured_sources();
  EXPECT_EQ(net::url_file_name(sources.archive_url), kComponentsAsset);
  // Drops the last path segment, e.g. a/b/TAG/file.tar.gz gives a/b/TAG, so the next check
  // requires the release URL to end in the same tag as the archive.
  const auto tag = sources.archive_url.substr(0, sources.archive_url.rfind('/'));
  EXPECT_EQ(net::url_file_name(sources.release_url), net::url_file_name(tag));
  EXPECT_TRUE(sources.release_url.find("/releases/tags/") != std::string::npos) << sources.release_url;
  // With no pinned sum, the built-in archive can only be checked against the listing.
  EXPECT_EQ(sources.archive_sha256, "");
}

class ComponentDownloadTest : public testing::TempHomeTest {
 protected:
  // Every route is registered before server_.start(), and the sink is created here, so each test
  // begins with no recorded events.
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
      // Ten bytes short of the expected size, and labelled text/html; the installer must reject it
      // as incomplete whatever the content type says.
      res.set_content(model_.substr(0, model_.size() - 10), "text/html");
    });
    s.Get("/model-chunked", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      serve_chunked(res, model_);
    });
    s.Get("/model-huge-chunked", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      // Chunked, so no length is announced; the body is one byte over kTestModelSize +
      // kModelCapMargin, so the cap can only be hit while reading.
      serve_chunked(res, pattern_bytes(kTestModelSize + kModelCapMargin + 1));
    });
    s.Get("/model-huge-announced", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      // The same oversize body, but with a Content-Length, so the size is known from the headers.
      res.set_content(pattern_bytes(kTestModelSize + kModelCapMargin + 1), "application/octet-stream");
    });
    s.Get("/model-slow", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      serve_slowly(res, model_);
    });
    s.Get("/archive-slow/" + std::string(kComponentsAsset),
          [this](const httplib::Request& req, httplib::Response& res) {
            count(req);
            serve_slowly(res, archive_);
          });
    s.Get("/listing", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      // Set per case by the refusal test; it stays at whatever value the last case set.
      res.status = listing_status_;
      res.set_content(listing_, "application/json");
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
    s.Get("/archive/" + std::string(kComponentsAsset), [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(archive_, "application/zip");
    });
    s.Get("/archive-chunked/" + std::string(kComponentsAsset),
          [this](const httplib::Request& req, httplib::Response& res) {
            count(req);
            serve_chunked(res, archive_);
          });
    server_.start();
    sink_ = std::make_shared<ProgressRecorder>();
  }

  // Handlers run on the server's threads, so the counts and the Via fields are guarded by mutex_;
  // via_ keeps the last Via value and via_count_ counts every request that had one.
  void count(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    ++hits_[req.path];
    if (req.has_header("Via")) {
      via_ = req.get_header_value("Via");
      ++via_count_;
    }
  }
  // An unseen path is inserted with 0, so the tests can ask about routes never hit.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  // The first 64 KiB at once, the rest only after release_ is set.
  void serve_slowly(httplib::Response& res, const std::string& body) {
    // Captures `body` by reference, so it must be a member (model_ or archive_) that outlives the
    // response. Each call writes at most 64 KiB; for a 300,000-byte model, the call at offset 0
    // writes 65,536 bytes and the call at offset 65,536 waits. Returning false when the server is
    // stopping ends the wait, so shutdown does not hang on a held response.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [this, &body](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= 65'536) {
                                 while (!release_ && !server_.stopping()) std::this_thread::sleep_for(10ms);
                                 if (server_.stopping()) return false;
                               }
                               const size_t n = std::min<size_t>({length, 65'536, body.size() - offset});
                               return sink.write(body.data() + offset, n);
                             });
  }
  // The body is moved into the provider, which owns it, so temporaries from pattern_bytes can be
  // served; a 300,000-byte model goes out as ten 30,000-byte chunks, then done().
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

  // Sets only the model fields; the archive fields stay empty.
  ComponentSources model_sources(std::vector<std::string> paths) {
    ComponentSources sources;
    for (const auto& p : paths) sources.model_urls.push_back(server_.url(p));
    sources.model_size = kTestModelSize;
    return sources;
  }
  // The archive at `path` under the asset's name, with a sum pinned for it.
  ComponentSources archive_sources(const std::string& path, std::string body) {
    archive_ = std::move(body);
    ComponentSources sources;
    // The URL ends in the asset name, so e.g. "/archive" resolves to the route
    // "/archive/whisper-bin-ubuntu-x64.tar.gz".
    sources.archive_url = server_.url(path) + "/" + std::string(kComponentsAsset);
    sources.archive_sha256 = common::sha256_hex(archive_);
    return sources;
  }
  // The same, checked against the listing served at /listing instead.
  ComponentSources listed_sources(const std::string& path, std::string body, std::string listing) {
    auto sources = archive_sources(path, std::move(body));
    // Clearing the pinned sum makes the installer fetch /listing and check the archive against the
    // digest found there.
    sources.archive_sha256.clear();
    sources.release_url = server_.url("/listing");
    listing_ = std::move(listing);
    return sources;
  }
  static std::string release_archive() { return testing::make_tar_gz(testing::release_like_entries()); }
  // Waits at most 10 s for a progress message that starts with `prefix`.
  ::testing::AssertionResult wait_for_message(std::string_view prefix) {
    return korvinta::testing::wait_until(10s, "the progress message " + std::string(prefix), [&] {
      const auto messages = sink_->messages();
      return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
    });
  }
  // Tests replace sink_ before calling this, so each later run records only its own events.
  JobContext job(std::optional<std::string> proxy = std::nullopt) {
    return JobContext{sink_, state_, std::move(proxy)};
  }
  std::set<std::string> listing() const { return testing::folder_names(whisper_); }

  std::string model_;
  std::string archive_;
  std::string listing_;
  int listing_status_ = 200;
  std::shared_ptr<ProgressRecorder> sink_;
  JobState state_;
  std::atomic<bool> release_{false};
  std::mutex mutex_;
  std::map<std::string, int> hits_;
  std::string via_;
  int via_count_ = 0;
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
  // 300,000 bytes is about 0.29 MiB, which rounds to 0 MB, while the percent against the known
  // model size is already above 0.
  EXPECT_EQ(events[2].message, "正在下载语音识别模型（约 466 MB）… 0 MB / 0 MB");
  ASSERT_TRUE(events[2].percent.has_value());
  EXPECT_GT(*events[2].percent, 0.0);
  EXPECT_LE(*events[2].percent, 100.0);
}

TEST_F(ComponentDownloadTest, WhenBothSourcesFailTheMirrorsTextComesWithTheHint) {
  auto model = install_speech_model(job(), whisper_, model_sources({"/missing", "/broken"}));
  ASSERT_FALSE(model.has_value());
  // The error text comes from the last source tried (the 500), not from the hub's 404.
  EXPECT_EQ(model.error(), "下载语音识别模型（约 466 MB）失败：HTTP 500 Internal Server Error" + kNetworkHint);
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(ComponentDownloadTest, ABodyOfTheWrongLengthIsIncompleteAndTheNextSourceIsTried) {
  auto model = install_speech_model(job(), whisper_, model_sources({"/model-short", "/model"}));
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(read_file(*model), model_);

  // Removes the good copy so the next call cannot keep it and must download again.
  fs::remove(*model);
  auto both_short = install_speech_model(job(), whisper_, model_sources({"/model-short", "/model-short"}));
  ASSERT_FALSE(both_short.has_value());
  EXPECT_EQ(both_short.error(), "语音识别模型下载不完整" + kNetworkHint);
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(ComponentDownloadTest, ABodyPastTheCapStopsThatSource) {
  // One oversize body has no length and the other announces it; both must end with the same
  // refusal and an empty folder.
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
  // The chunked response gives no length, but the expected model size still yields a percent.
  EXPECT_EQ(model_events.back().message, "正在下载语音识别模型（约 466 MB）… 0 MB / 0 MB");
  EXPECT_TRUE(model_events.back().percent.has_value());

  sink_ = std::make_shared<ProgressRecorder>();
  auto sources = archive_sources("/archive-chunked", release_archive());
  ASSERT_TRUE(install_recogniser(job(), whisper_, sources).has_value());
  bool saw_megabytes = false;
  for (const auto& e : sink_->events()) {
    if (e.message.starts_with("正在下载语音识别程序… ")) {
      saw_megabytes = true;
      // The test archive is under 1 MiB, so it shows 0 MB, and with no expected size there is no
      // percent.
      EXPECT_EQ(e.message, "正在下载语音识别程序… 0 MB");
      EXPECT_EQ(e.percent, std::nullopt);
    }
  }
  EXPECT_TRUE(saw_megabytes);
}

TEST_F(ComponentDownloadTest, AModelOfTheExactSizeStaysAndAnyOtherIsFetchedAgain) {
  // A file of exactly the expected size is kept as it is, with no request made, even though its
  // content is not the model.
  write_file(whisper_ / "ggml-small.bin", std::string(kTestModelSize, 'k'));
  auto kept = install_speech_model(job(), whisper_, model_sources({"/model"}));
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(hits("/model"), 0);
  EXPECT_EQ(read_file(*kept), std::string(kTestModelSize, 'k'));

  // One byte short, so it is fetched again and replaced with the served model.
  write_file(whisper_ / "ggml-small.bin", std::string(kTestModelSize - 1, 'k'));
  auto replaced = install_speech_model(job(), whisper_, model_sources({"/model"}));
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(hits("/model"), 1);
  EXPECT_EQ(read_file(*replaced), model_);
}

TEST_F(ComponentDownloadTest, TheRecogniserIsUnpackedWhenItsSumMatchesTheListedDigest) {
  const std::string archive = release_archive();
  auto sources = listed_sources("/archive", archive, testing::release_listing_for(archive));
  auto installed = install_recogniser(job(), whisper_, sources);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(installed->program, whisper_ / "whisper-cli");
  EXPECT_EQ(installed->library_dir, whisper_);
  // The programs and notes that are not wanted are left out of the folder.
  EXPECT_EQ(listing(), testing::release_like_names());
  EXPECT_EQ(hits("/listing"), 1);
  EXPECT_EQ(hits("/archive/" + std::string(kComponentsAsset)), 1);
  EXPECT_TRUE(sink_->saw("正在下载语音识别程序…"));
  EXPECT_TRUE(sink_->saw("正在解压语音识别程序…"));

  // Found in its folder now: nothing is downloaded again.
  ASSERT_TRUE(install_recogniser(job(), whisper_, sources).has_value());
  EXPECT_EQ(hits("/listing"), 1);
  EXPECT_EQ(hits("/archive/" + std::string(kComponentsAsset)), 1);
}

TEST_F(ComponentDownloadTest, APinnedSumWinsOverTheListing) {
  const std::string archive = release_archive();
  // The listing is not valid JSON, but with a sum pinned it is never requested, as the hit count
  // of 0 shows.
  auto pinned = listed_sources("/archive", archive, "not even JSON");
  pinned.archive_sha256 = common::sha256_hex(archive);
  auto installed = install_recogniser(job(), whisper_, pinned);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(hits("/listing"), 0);

  // A pinned sum the download does not match refuses it, whatever the listing says.
  fs::remove_all(whisper_);
  auto wrong = listed_sources("/archive", archive, testing::release_listing_for(archive));
  wrong.archive_sha256 = std::string(64, '0');
  auto refused = install_recogniser(job(), whisper_, wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "下载到的语音识别程序校验不符（SHA-256 " + common::sha256_hex(archive) + " ≠ " +
                                 std::string(64, '0') + "），可能被网络拦截。可在设置里填写代理后重试。");
  EXPECT_EQ(hits("/listing"), 0);
  EXPECT_FALSE(fs::exists(whisper_ / "whisper-cli"));
}

TEST_F(ComponentDownloadTest, ARecogniserThatCannotBeCheckedIsRefusedAndTheFolderKeptAsItWas) {
  // What an earlier installation left: the model and a library; none of it
  // may change.
  write_file(whisper_ / "ggml-small.bin", "model");
  write_file(whisper_ / "libwhisper.so.1", "earlier library");
  const auto before = listing();
  const std::string archive = release_archive();
  std::string one_byte_changed = archive;
  // Flips the lowest bit of the middle byte, so the SHA-256 no longer matches the listed digest.
  one_byte_changed[one_byte_changed.size() / 2] ^= 0x01;
  const std::string html = "<!DOCTYPE html><html><body>请先登录网络</body></html>";
  const std::string unreadable = "无法读取语音识别程序的发布清单，可能被网络拦截。可在设置里填写代理后重试。";
  struct Case {
    const char* what;
    std::string served;   // the archive's body
    std::string listing;  // the listing's body
    int listing_status;
    std::string text;  // the refusal, or its start when it ends in sums
  };
  // For a sum mismatch only the start of the text is compared, since it ends in the two sums. The
  // HTML case lists the HTML's own digest, so the sum check passes and the refusal comes from
  // unpacking.
  const Case cases[] = {
      {"one byte changed", one_byte_changed, testing::release_listing_for(archive), 200,
       "下载到的语音识别程序校验不符（SHA-256 "},
      {"a listing without the digest", archive, testing::release_listing({{std::string(kComponentsAsset), ""}}), 200,
       "语音识别程序的发布清单没有给出 whisper-bin-ubuntu-x64.tar.gz 的 SHA-256，无法校验，没有安装。"},
      {"a digest only for another asset", archive,
       testing::release_listing({{"whisper-bin-x64.zip", "sha256:" + common::sha256_hex(archive)}}), 200,
       "语音识别程序的发布清单里没有 whisper-bin-ubuntu-x64.tar.gz，无法校验，没有安装。"},
      {"a listing that is not JSON", archive, html, 200, unreadable},
      {"a download that is an HTML page", html, testing::release_listing_for(html), 200,
       "下载到的语音识别程序不是压缩包，可能被网络拦截。可在设置里填写代理后重试。"},
      {"the listing refused for too many requests", archive, R"({"message":"API rate limit exceeded"})", 403,
       "查询语音识别程序的发布清单被拒绝（HTTP 403 Forbidden），请求过于频繁。可在设置里填写代理后重试，或稍后再试。"},
      {"the listing refused with 429", archive, "", 429,
       "查询语音识别程序的发布清单被拒绝（HTTP 429 Too Many "
       "Requests），请求过于频繁。可在设置里填写代理后重试，或稍后再试。"},
      {"no such release", archive, R"({"message":"Not Found"})", 404,
       "下载语音识别程序的发布清单失败：HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets the archive body, the listing and its status again before installing, so no
    // case depends on the one before it.
    auto sources = listed_sources("/archive", c.served, c.listing);
    listing_status_ = c.listing_status;
    auto refused = install_recogniser(job(), whisper_, sources);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with(c.text)) << refused.error();
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file(whisper_ / "libwhisper.so.1"), "earlier library");
  }
  // Only the two cases with a sum to check fetched the archive: a listing
  // that gives none spares its download.
  EXPECT_EQ(hits("/archive/" + std::string(kComponentsAsset)), 2);
}

TEST_F(ComponentDownloadTest, WithoutAnAddressNothingIsDownloadedAndTheUserIsToldToInstallIt) {
  // Empty sources give no archive address, so the install fails without any request.
  auto result = install_recogniser(job(), whisper_, ComponentSources{});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("下载语音识别程序失败：")) << result.error();
  EXPECT_NE(result.error().find("\n\n请先安装 whisper.cpp 的 whisper-cli"), std::string::npos) << result.error();
}

TEST_F(ComponentDownloadTest, CancellingOrPausingTheArchivesDownloadLeavesNothingHalfWritten) {
  // Noise does not shrink, so the archive is well past the first 64 KiB the
  // slow route sends at once.
  auto entries = testing::release_like_entries();
  std::string noise(400'000, '\0');
  std::uint32_t x = 12345;
  // The top byte of a linear congruential sequence makes bytes that gzip cannot shrink, keeping
  // the archive over 300,000 bytes.
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  entries.push_back({"whisper-bin-ubuntu-x64/libggml-cpu-icelake.so", noise});
  const std::string archive = testing::make_tar_gz(entries);
  ASSERT_GT(archive.size(), 300'000u);
  auto sources = listed_sources("/archive-slow", archive, testing::release_listing_for(archive));

  korvinta::testing::BackgroundJob cancelled(state_, [&] { return install_recogniser(job(), whisper_, sources); });
  // A message with megabytes means the first 64 KiB has arrived; the slow route then holds the
  // rest because release_ is still false.
  ASSERT_TRUE(wait_for_message("正在下载语音识别程序… "));  // the archive's first block arrived
  EXPECT_EQ(listing(), std::set<std::string>{});
  // Cancelling while the body is held back; the folder must stay empty after the job ends.
  state_.cancel_requested = true;
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready) << "the cancelled download did not end in 10 s";
  auto result = cancelled.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "已取消");
  EXPECT_EQ(listing(), std::set<std::string>{});

  state_.cancel_requested = false;
  sink_ = std::make_shared<ProgressRecorder>();
  korvinta::testing::BackgroundJob paused(state_, [&] { return install_recogniser(job(), whisper_, sources); });
  ASSERT_TRUE(wait_for_message("正在下载语音识别程序… "));
  // Pausing comes before release_ is set, so the rest of the body is available but the paused job
  // must still not finish or write anything within 600 ms.
  state_.paused = true;
  release_ = true;
  EXPECT_EQ(paused.wait_for(600ms), std::future_status::timeout);
  EXPECT_EQ(listing(), std::set<std::string>{});
  state_.paused = false;
  ASSERT_EQ(paused.wait_for(10s), std::future_status::ready) << "the resumed download did not end in 10 s";
  auto installed = paused.get();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // The extra backend added above is now in the folder.
  EXPECT_TRUE(listing().contains("libggml-cpu-icelake.so"));
}

TEST_F(ComponentDownloadTest, CancellingFromAnotherThreadStopsWithoutTryingTheMirror) {
  korvinta::testing::BackgroundJob running(state_, [&] {
    return install_speech_model(job(), whisper_, model_sources({"/model-slow", "/model"}));
  });
  // Two events mean the source's start and the first block's progress, so the cancel lands
  // mid-body on /model-slow.
  ASSERT_TRUE(
      korvinta::testing::wait_until(10s, "the model's first block", [&] { return sink_->events().size() >= 2; }));
  state_.cancel_requested = true;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "已取消");
  // No request reached /model, so a cancel is not treated as a failure that moves on to the
  // mirror.
  EXPECT_EQ(hits("/model"), 0);
  EXPECT_EQ(listing(), std::set<std::string>{});
}

TEST_F(ComponentDownloadTest, PausingHoldsTheDownloadUntilResumed) {
  // Paused before it starts: nothing is asked of the server.
  state_.paused = true;
  korvinta::testing::BackgroundJob before_start(
      state_, [&] { return install_speech_model(job(), whisper_, model_sources({"/model"})); });
  EXPECT_EQ(before_start.wait_for(400ms), std::future_status::timeout);
  EXPECT_EQ(hits("/model"), 0);
  state_.paused = false;
  ASSERT_EQ(before_start.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(before_start.get().has_value());

  // Paused while the body arrives: the download does not end until resumed.
  fs::remove(whisper_ / "ggml-small.bin");
  sink_ = std::make_shared<ProgressRecorder>();
  korvinta::testing::BackgroundJob during(
      state_, [&] { return install_speech_model(job(), whisper_, model_sources({"/model-slow"})); });
  ASSERT_TRUE(
      korvinta::testing::wait_until(10s, "the model's first block", [&] { return sink_->events().size() >= 2; }));
  // Pausing comes before release_ is set, so the held body starts flowing only while the job is
  // paused.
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
  // Starts tinyproxy and returns its listening port, or nullopt when it does not come up.
  const auto port = testing::TinyProxy::start(proxy, root_);
  ASSERT_TRUE(port.has_value()) << "tinyproxy must be installed (scripts/setup installs it) and listen within 5 s";
  auto model =
      install_speech_model(job("http://127.0.0.1:" + std::to_string(*port)), whisper_, model_sources({"/model"}));
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_EQ(read_file(*model), model_);
  // The proxy adds a Via header naming itself, which count() records.
  EXPECT_NE(via_.find("tinyproxy"), std::string::npos) << "the request did not pass the proxy: Via=" << via_;

  // The listing and the archive take the same way.
  via_.clear();
  const std::string archive = release_archive();
  auto sources = listed_sources("/archive", archive, testing::release_listing_for(archive));
  auto installed = install_recogniser(job("http://127.0.0.1:" + std::to_string(*port)), whisper_, sources);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // Three requests in all passed the proxy: the model, the listing and the archive.
  EXPECT_EQ(via_count_, 3) << "not every request passed the proxy";
}

}  // namespace
}  // namespace korvinta::transcribe

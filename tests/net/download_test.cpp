#include "net/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "common/crypto.hpp"
#include "fakes/loopback_server.hpp"
#include "support/background_job.hpp"
#include "support/wait.hpp"

namespace korvinta::net {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string kind_name(DownloadFailureKind kind) {
  switch (kind) {
    case DownloadFailureKind::kClient: return "client";
    case DownloadFailureKind::kRequest: return "request";
    case DownloadFailureKind::kHttpStatus: return "status";
    case DownloadFailureKind::kTooLarge: return "too-large";
    case DownloadFailureKind::kInterrupted: return "interrupted";
    case DownloadFailureKind::kChecksum: return "checksum";
    case DownloadFailureKind::kWrite: return "write";
  }
  return "?";
}

// Failures come back as "<kind> <status>" so tests can tell them apart.
std::string phrase(const DownloadFailure& f) { return kind_name(f.kind) + " " + std::to_string(f.status); }

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    dir_ = fs::temp_directory_path() / ("korvinta-download-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    body_.assign(200'000, 'x');
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
    auto& s = server_.server();
    s.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= body_.size()) {
          sink.done();
          return true;
        }
        sink.write(body_.data() + offset, std::min<size_t>(10'000, body_.size() - offset));
        return true;
      });
    });
    // Announces `announced` bytes; records how much of the body was asked for.
    s.Get("/announced", [this](const httplib::Request& req, httplib::Response& res) {
      const auto announced = std::stoull(req.get_param_value("n"));
      res.set_content_provider(announced, "application/octet-stream",
                               [this, announced](size_t offset, size_t length, httplib::DataSink& sink) {
                                 const std::string piece(std::min<size_t>({length, announced - offset, 65'536}), 'z');
                                 if (!sink.write(piece.data(), piece.size())) return false;
                                 provided_ += piece.size();
                                 return true;
                               });
    });
    // One chunk, then silence until the test ends.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write(body_.data(), 1000);
          return true;
        }
        std::this_thread::sleep_for(20ms);
        return !server_.stopping();
      });
    });
    // One byte every 50 ms, 100 in all (five seconds).
    s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= 100) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(50ms);
        return !server_.stopping() && sink.write("x", 1);
      });
    });
    server_.start();
  }
  void TearDown() override {
    server_.stop();
    fs::remove_all(dir_);
  }
  DownloadRequest request(std::vector<std::string> urls) {
    DownloadRequest r;
    r.urls = std::move(urls);
    r.max_bytes = 1'000'000;
    r.failure_text = phrase;
    r.control = {&cancel_, &paused_};
    return r;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  testing::LoopbackServer server_;
  std::string body_;
  std::atomic<size_t> provided_{0};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> paused_{false};
  fs::path dir_;
};

TEST_F(DownloadTest, FetchesIntoMemoryWithItsSumAndReportsTheFirstChunkAtOnce) {
  auto r = request({server_.url("/file")});
  std::vector<DownloadProgress> progress;
  r.on_progress = [&](const DownloadProgress& p) { progress.push_back(p); };
  r.sha256 = common::sha256_hex(body_);
  auto result = download(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->bytes, body_);
  EXPECT_EQ(result->size, body_.size());
  EXPECT_EQ(result->sha256, common::sha256_hex(body_));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().total, body_.size());
  EXPECT_GT(progress.front().received, 0u);
  EXPECT_LE(progress.front().received, 65'536u);  // reads of at most 64 KiB
}

TEST_F(DownloadTest, TriesTheNextAddressAfterAFailureAndAnswersTheLastText) {
  auto r = request({server_.url("/missing"), server_.url("/file")});
  std::vector<std::string> tried;
  r.on_attempt = [&](std::string_view url) { tried.emplace_back(url); };
  auto result = download(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->url, server_.url("/file"));
  EXPECT_EQ(tried.size(), 2u);

  auto failed = download(request({server_.url("/missing"), "http://127.0.0.1:1/refused"}));
  EXPECT_EQ(failed.error(), "request 0");
  EXPECT_EQ(download(request({server_.url("/missing")})).error(), "status 404");
}

TEST_F(DownloadTest, TheSizeCapHoldsForTheAnnouncedLengthAndTheRunningTotal) {
  auto at_cap = request({server_.url("/announced?n=5000")});
  at_cap.max_bytes = 5000;
  ASSERT_TRUE(download(at_cap).has_value());

  provided_ = 0;
  auto over = request({server_.url("/announced?n=5001")});
  over.max_bytes = 5000;
  EXPECT_EQ(download(over).error(), "too-large 0");

  // A chunked body announces nothing: the running total decides.
  auto chunked = request({server_.url("/chunked")});
  chunked.max_bytes = body_.size() - 1;
  EXPECT_EQ(download(chunked).error(), "too-large 0");
  chunked.max_bytes = body_.size();
  std::optional<std::uint64_t> total = 1;
  chunked.on_progress = [&](const DownloadProgress& p) { total = p.total; };
  auto whole = download(chunked);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->bytes, body_);
  EXPECT_EQ(total, std::nullopt);
}

TEST_F(DownloadTest, AnOversizedAnnouncementIsRefusedBeforeTheBodyIsSent) {
  auto r = request({server_.url("/announced?n=419430401")});
  r.max_bytes = 419'430'400;
  EXPECT_EQ(download(r).error(), "too-large 0");
  // The client hung up at once: at most what the socket buffers took was sent.
  EXPECT_LT(provided_.load(), 64u << 20);
}

TEST_F(DownloadTest, AFileIsWrittenThroughATemporaryNameWithTheAskedMode) {
  auto r = request({server_.url("/file")});
  r.target = dir_ / "tool";
  r.file_mode = 0755;
  r.sha256 = common::sha256_hex(body_);
  auto result = download(r);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read(dir_ / "tool"), body_);
  EXPECT_TRUE(result->bytes.empty());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(dir_ / "tool.partial"));
}

TEST_F(DownloadTest, AWrongSumOrABrokenTransferLeavesNoFile) {
  auto r = request({server_.url("/file")});
  r.target = dir_ / "tool";
  r.sha256 = std::string(64, '0');
  EXPECT_EQ(download(r).error(), "checksum 0");
  r.sha256.reset();
  r.urls = {server_.url("/missing")};
  EXPECT_EQ(download(r).error(), "status 404");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(DownloadTest, CancelEndsAStalledTransferAndSkipsTheRemainingAddresses) {
  auto r = request({server_.url("/stall"), server_.url("/file")});
  r.target = dir_ / "tool";
  std::atomic<bool> first_chunk{false};
  r.on_progress = [&](const DownloadProgress&) { first_chunk = true; };
  testing::BackgroundJob running([this] { cancel_ = true; }, [&] { return download(r); });
  ASSERT_TRUE(testing::wait_until(10s, "the first block", [&] { return first_chunk || running.ended(); }));
  cancel_ = true;
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the cancel did not end the stalled transfer";
  EXPECT_EQ(running.get().error(), "已取消");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(DownloadTest, AStallLongerThanItsLimitIsAnInterruption) {
  auto r = request({server_.url("/stall")});
  r.stall_timeout = 300ms;
  EXPECT_EQ(download(r).error(), "interrupted 0");
}

// The total time-out bounds the whole exchange, the body included, even
// when bytes keep the stall limit from ever being reached.
TEST_F(DownloadTest, ATransferPastItsTotalTimeOutIsAnInterruption) {
  auto r = request({server_.url("/trickle")});
  r.stall_timeout = 0ms;
  r.total_timeout = 400ms;
  const auto result = download(r);
  ASSERT_FALSE(result.has_value()) << "the whole body arrived";
  EXPECT_EQ(result.error(), "interrupted 0");
}

TEST_F(DownloadTest, PauseHoldsTheReadingUntilResumed) {
  paused_ = true;
  auto r = request({server_.url("/file")});
  std::atomic<int> reports{0};
  r.on_progress = [&](const DownloadProgress&) { ++reports; };
  testing::BackgroundJob worker([this] { cancel_ = true; }, [&] { return download(r); });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(reports.load(), 0);
  paused_ = false;
  ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
  const auto result = worker.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->bytes, body_);
}

TEST(ListedSha256, FindsTheLineOfTheFile) {
  const std::string sums =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  yt-dlp\r\n"
      "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789 *yt-dlp_linux\n"
      "short  yt-dlp_macos\n";
  EXPECT_EQ(find_listed_sha256(sums, "yt-dlp"), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(find_listed_sha256(sums, "yt-dlp_linux"),
            "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(find_listed_sha256(sums, "yt-dlp_macos"), std::nullopt);
  EXPECT_EQ(find_listed_sha256(sums, "yt-dlp.exe"), std::nullopt);
  EXPECT_EQ(url_file_name("https://h/releases/latest/download/yt-dlp_linux?x=1"), "yt-dlp_linux");
}

}  // namespace
}  // namespace korvinta::net

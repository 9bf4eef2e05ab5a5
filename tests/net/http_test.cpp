// The request layer against a loopback server: answers of every status,
// JSON calls, the size cap, the three time-outs, cancel and the body sink.
#include "net/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/unique_fd.hpp"
#include "fakes/loopback_server.hpp"

namespace korvinta::net::http {
namespace {
using namespace std::chrono_literals;

// A loopback port that accepts connections (the kernel completes them) but
// never answers: a server that hangs before its head.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  common::UniqueFd fd_;
  int port_ = 0;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    auto& s = server_.server();
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content("hello", "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"error\":\"gone\"}", "application/json");
    });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_ = req;
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    s.Get("/agent", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_ = req;
      res.set_content("ok", "text/plain");
    });
    s.Get("/announced", [](const httplib::Request& req, httplib::Response& res) {
      const auto announced = std::stoull(req.get_param_value("n"));
      res.set_content(std::string(announced, 'z'), "application/octet-stream");
    });
    s.Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
      const auto total = std::stoull(req.get_param_value("n"));
      res.set_chunked_content_provider("text/plain", [total](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<size_t>(1000, total - offset), 'c');
        return sink.write(piece.data(), piece.size());
      });
    });
    // The head and one piece of the body, then silence until the test ends.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("begin", 5);
        std::this_thread::sleep_for(20ms);
        return !server_.stopping();
      });
    });
    server_.start();
  }
  httplib::Request seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  testing::LoopbackServer server_;
  std::mutex mutex_;
  httplib::Request seen_;
};

TEST_F(HttpTest, EveryStatusIsAnAnswerWithItsHeadersAndBody) {
  auto ok = perform({.url = server_.url("/text")});
  ASSERT_TRUE(ok.has_value()) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(ok->header("x-answer"), "42");
  EXPECT_EQ(ok->header("X-Missing"), std::nullopt);

  auto missing = perform({.url = server_.url("/missing")});
  ASSERT_TRUE(missing.has_value()) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"error\":\"gone\"}");

  // Without the error body, the request ends at the head.
  auto head_only = perform({.url = server_.url("/missing"), .read_error_body = false});
  ASSERT_TRUE(head_only.has_value());
  EXPECT_EQ(head_only->status, 404);
  EXPECT_EQ(head_only->body, "");

  // A redirect is followed; the head callback sees the final answer only.
  std::vector<long> heads;
  Request moved{.url = server_.url("/moved")};
  moved.on_head = [&](const Head& head) { heads.push_back(head.status); };
  auto followed = perform(moved);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->url, server_.url("/text"));
  EXPECT_EQ(heads, std::vector<long>{200});
  auto kept = perform({.url = server_.url("/moved"), .follow_redirects = false});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->status, 302);
}

TEST_F(HttpTest, AJsonPostCarriesItsHeadersAndSortedCompactBody) {
  Request call{.url = server_.url("/echo"), .total_timeout = 20s};
  call.headers.push_back({"Authorization", "Bearer t0ken"});
  auto answer = perform_json(call, nlohmann::json{{"b", 1}, {"a", "文字"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 201);
  const auto request = seen();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "{\"a\":\"文字\",\"b\":1}");
  EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer t0ken");
  EXPECT_FALSE(request.has_header("Expect"));
  auto parsed = parse_json_body(answer->body);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["a"], "文字");
}

TEST_F(HttpTest, TheUserAgentIsTheApplicationsUnlessTheRequestSaysOtherwise) {
  ASSERT_TRUE(perform({.url = server_.url("/agent")}).has_value());
  EXPECT_EQ(seen().get_header_value("User-Agent"), "korvinta/0.1");
  ASSERT_TRUE(perform({.url = server_.url("/agent"), .user_agent = "korvinta"}).has_value());
  EXPECT_EQ(seen().get_header_value("User-Agent"), "korvinta");
  ASSERT_TRUE(perform({.url = server_.url("/agent"), .user_agent = ""}).has_value());
  EXPECT_FALSE(seen().has_header("User-Agent"));
}

TEST_F(HttpTest, TheSizeCapHoldsForAnnouncedAndReceivedBodies) {
  struct Case {
    std::string path;
    std::uint64_t cap;
    bool fits;
  };
  for (const auto& c : {Case{"/announced?n=5000", 5000, true}, Case{"/announced?n=5001", 5000, false},
                        Case{"/chunked?n=20000", 20000, true}, Case{"/chunked?n=20001", 20000, false}}) {
    auto answer = perform({.url = server_.url(c.path), .max_body_bytes = c.cap});
    if (c.fits) {
      ASSERT_TRUE(answer.has_value()) << c.path;
      EXPECT_EQ(answer->body.size(), c.cap) << c.path;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.path;
      EXPECT_EQ(answer.error().kind, FailureKind::kTooLarge) << c.path;
      // The reason names the cap.
      EXPECT_EQ(answer.error().text, "响应超过 " + std::to_string(c.cap) + " 字节上限") << c.path;
    }
  }
  // An announced body over the cap never reaches the sink.
  bool sunk = false;
  Request sink{.url = server_.url("/announced?n=5001"), .max_body_bytes = 5000};
  sink.on_body = [&](std::string_view) -> std::expected<void, std::string> {
    sunk = true;
    return {};
  };
  EXPECT_EQ(perform(sink).error().kind, FailureKind::kTooLarge);
  EXPECT_FALSE(sunk);
}

TEST(HttpTexts, TheSizeCapIsNamedInTheLargestUnitThatStatesItExactly) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {16 << 20, "响应超过 16 MiB 上限"},      {4 << 20, "响应超过 4 MiB 上限"},
      {400ULL << 20, "响应超过 400 MiB 上限"}, {1ULL << 30, "响应超过 1 GiB 上限"},
      {2048, "响应超过 2 KiB 上限"},           {(16 << 20) + 1, "响应超过 16777217 字节上限"},
      {1536, "响应超过 1536 字节上限"},        {0, "响应超过 0 字节上限"},
  };
  for (const auto& [cap, text] : cases) EXPECT_EQ(too_large_text(cap), text) << cap;
}

TEST_F(HttpTest, ASuccessfulBodyGoesToTheSinkWhichMayRefuseIt) {
  std::string taken;
  Request request{.url = server_.url("/chunked?n=3000")};
  request.on_body = [&](std::string_view piece) -> std::expected<void, std::string> {
    taken.append(piece);
    return {};
  };
  auto answer = perform(request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "");
  EXPECT_EQ(taken, std::string(3000, 'c'));

  request.on_body = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No space left on device"));
  };
  const auto refused = perform(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::kSink);
  EXPECT_EQ(refused.error().text, "No space left on device");
  EXPECT_EQ(refused.error().status, 200);
}

TEST_F(HttpTest, FailuresTellWhetherAnAnswerHadStarted) {
  // Nothing listens: no answer, with libcurl's texts.
  SilentPort closed_later;
  const std::string refused_url = [] {
    SilentPort gone;
    return gone.url();
  }();
  auto refused = perform({.url = refused_url});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FailureKind::kNoAnswer);
  EXPECT_EQ(refused.error().code_text, "Couldn't connect to server");
  EXPECT_NE(refused.error().text.find("127.0.0.1"), std::string::npos) << refused.error().text;
  EXPECT_EQ(refused.error().status, 0);

  // The total time-out before the head: no answer; while the body is read:
  // a broken answer with its status.
  auto silent = perform({.url = closed_later.url(), .total_timeout = 300ms});
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().kind, FailureKind::kNoAnswer);
  EXPECT_EQ(silent.error().code_text, "Timeout was reached");
  auto broken = perform({.url = server_.url("/stall"), .total_timeout = 300ms});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, FailureKind::kBroken);
  EXPECT_EQ(broken.error().status, 200);

  // The stall time-out counts from the last byte.
  auto stalled = perform({.url = server_.url("/stall"), .stall_timeout = 300ms});
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, FailureKind::kStalled);

  EXPECT_EQ(perform({.url = "not an address"}).error().kind, FailureKind::kNoAnswer);
  EXPECT_EQ(perform({.url = "file:///etc/passwd"}).error().kind, FailureKind::kNoAnswer);
}

TEST_F(HttpTest, ACancelEndsARequestThatWaitsForNothing) {
  SilentPort silent;
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto answer = perform({.url = silent.url(), .control = {.cancel = &cancel}});
  canceller.join();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, FailureKind::kCancelled);
  EXPECT_EQ(answer.error().text, "已取消");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Cancelled before it starts: nothing is sent.
  EXPECT_EQ(perform({.url = server_.url("/text"), .control = {.cancel = &cancel}}).error().kind,
            FailureKind::kCancelled);
}

TEST(HttpJsonBody, OneValueWithBlanksAroundAndNoMemberTwice) {
  struct Case {
    std::string body;
    bool readable;
  };
  for (const auto& c : {Case{"{\"ok\":true,\"data\":1} \r\n\t", true}, Case{"{\"ok\":true,\"data\":1}x", false},
                        Case{"\xEF\xBB\xBF{\"ok\":true}", false}, Case{"OK", false}, Case{"", false},
                        Case{"{\"ok\":true,\"ok\":false}", false}, Case{"{\"data\":{\"a\":1,\"a\":2}}", false},
                        Case{"[{\"a\":1},{\"a\":2}]", true}}) {
    EXPECT_EQ(parse_json_body(c.body).has_value(), c.readable) << c.body;
  }
  EXPECT_EQ(parse_json_body("{\"ok\":1,\"ok\":2}").error(), "duplicate field `ok`");
}

TEST(HttpStatusLine, StandardPhraseOrTheUnknownMark) {
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(503), "503 Service Unavailable");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
  EXPECT_EQ(describe_error(7, "Failed to connect\n"), "Failed to connect");
  EXPECT_EQ(describe_error(7, ""), "Couldn't connect to server");
}

}  // namespace
}  // namespace korvinta::net::http

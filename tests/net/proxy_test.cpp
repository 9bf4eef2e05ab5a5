// The proxy test through real proxies on loopback: Debian's tinyproxy (HTTP)
// and microsocks (SOCKS5), a small fake that wants credentials (407), one
// that never answers, and a port where nothing listens.
#include "net/proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/loopback_server.hpp"
#include "support/fake_programs.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace korvinta::net {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A listening loopback socket on a port the kernel picks.
int listen_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

int free_port() {
  int port = 0;
  ::close(listen_loopback(&port));
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A proxy program running for the length of a test.
class ProxyProcess {
 public:
  ProxyProcess(std::vector<std::string> argv, int port) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    if (pid_ != 0)
      listening_ = korvinta::testing::wait_until(5s, argv[0] + " to listen", [&] { return accepts(port); });
  }
  ~ProxyProcess() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;
  // Whether it runs and listens; if not, why.
  ::testing::AssertionResult started() const {
    return pid_ == 0 ? ::testing::AssertionFailure() << "the proxy program could not start" : listening_;
  }

 private:
  pid_t pid_ = 0;
  ::testing::AssertionResult listening_ = ::testing::AssertionFailure();
};

// Answers every request (also CONNECT) with 407, or never answers at all.
class FakeProxy {
 public:
  explicit FakeProxy(bool answers) : answers_(answers) {
    fd_ = listen_loopback(&port_);
    if (answers_) {
      thread_ = std::thread([this] {
        while (true) {
          const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0 || stopping_) {
            if (client >= 0) ::close(client);
            return;
          }
          std::string head;
          char buffer[4096];
          while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
          }
          const std::string answer =
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n";
          ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
          ::close(client);
        }
      });
    }
  }
  ~FakeProxy() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  bool answers_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = target_.server();
    s.Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });  // no Location
    target_.start();
  }
  ProxyTestOptions options(const std::string& path) { return ProxyTestOptions{.check_url = target_.url(path)}; }
  std::string test(const std::string& proxy, const ProxyTestOptions& opts) {
    auto result = run_proxy_test(proxy, opts);
    if (!result) return result.error();
    EXPECT_TRUE(result->ok);
    return result->message;
  }

  testing::LoopbackServer target_;
  testing::TempDir dir_{"proxy"};
};

TEST_F(ProxyTest, ThroughTinyproxy) {
  if (!fs::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  const int port = free_port();
  const fs::path config = dir_.path() / "tinyproxy.conf";
  testing::write_file(config, "Port " + std::to_string(port) +
                                  "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                  "LogLevel Critical\nPidFile \"" +
                                  (dir_.path() / "tinyproxy.pid").string() + "\"\n");
  ProxyProcess proxy({"tinyproxy", "-d", "-c", config.string()}, port);
  ASSERT_TRUE(proxy.started());
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(test(" " + address + " ", options("/generate_204")), "可以连上 YouTube（" + address + "）");
  EXPECT_EQ(test(address, options("/moved")), "可以连上 YouTube（" + address + "）");
  EXPECT_EQ(test(address, options("/missing")), "代理已响应，但 YouTube 返回 404");
  const std::string loop = test(address, options("/loop"));
  EXPECT_TRUE(loop.starts_with("代理连接失败：")) << loop;
  EXPECT_NE(loop.find("redirect"), std::string::npos) << loop;
}

TEST_F(ProxyTest, ThroughMicrosocks) {
  if (!fs::exists("/usr/bin/microsocks")) GTEST_SKIP() << "microsocks is not installed";
  const int port = free_port();
  ProxyProcess proxy({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, port);
  ASSERT_TRUE(proxy.started());
  for (const std::string scheme : {"socks5", "socks5h"}) {
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(test(scheme + "://" + address, options("/generate_204")), "可以连上 YouTube（" + address + "）");
    EXPECT_EQ(test(scheme + "://" + address, options("/missing")), "代理已响应，但 YouTube 返回 404");
  }
}

TEST_F(ProxyTest, AProxyThatWantsCredentialsEvenForLoopbackTargets) {
  FakeProxy proxy(true);
  // No host bypasses the proxy under test, whatever NO_PROXY says.
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "*", 1);
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(test(address, options("/generate_204")), "代理要求用户名和密码");
  // An HTTPS address goes through a tunnel, which the proxy refuses with 407.
  EXPECT_EQ(test(address, {.check_url = "https://127.0.0.1:9/generate_204"}), "代理要求用户名和密码");
}

TEST_F(ProxyTest, SilenceAndRefusalAreConnectionFailures) {
  FakeProxy silent(false);
  ProxyTestOptions opts = options("/generate_204");
  opts.total_timeout = 300ms;
  const std::string timed_out = test("127.0.0.1:" + std::to_string(silent.port()), opts);
  EXPECT_TRUE(timed_out.starts_with("代理连接失败：")) << timed_out;
  EXPECT_NE(timed_out.find("timed out"), std::string::npos) << timed_out;

  const std::string refused = test("socks5://127.0.0.1:" + std::to_string(free_port()), options("/generate_204"));
  EXPECT_TRUE(refused.starts_with("代理连接失败：")) << refused;
  EXPECT_EQ(test("  ", options("/generate_204")), "请填写代理地址");
  EXPECT_EQ(test("ftp://127.0.0.1:21", options("/generate_204")),
            "代理只支持 http、https 或 socks5，例如 http://127.0.0.1:7890");
}

}  // namespace
}  // namespace korvinta::net

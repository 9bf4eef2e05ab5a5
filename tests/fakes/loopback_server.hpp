// A cpp-httplib server on 127.0.0.1 with a port the kernel picks, running on
// its own thread for the length of a test.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/wait.hpp"

namespace korvinta::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return server_; }

  // Binds and starts serving; call after the handlers are set. Throws
  // when the server is not listening within 10 s.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      ended_ = true;
    });
    // stop() reaches only a server that is already listening.
    const auto listening = wait_until(std::chrono::seconds(10), "the loopback server to listen",
                                      [this] { return server_.is_running() || ended_; });
    if (!listening || ended_) {
      stop();
      throw std::runtime_error(listening ? "the loopback server stopped at once" : listening.message());
    }
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  // Slow handlers poll this to end when the test is over.
  bool stopping() const { return stopping_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  int port_ = 0;
};

}  // namespace korvinta::testing

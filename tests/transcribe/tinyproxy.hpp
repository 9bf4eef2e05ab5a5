// A tinyproxy of the test's own: its config in a temporary folder, a free
// loopback port, started in the foreground and killed when the test ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

// environ is passed to posix_spawn so the proxy inherits the test's environment.
extern char** environ;

namespace korvinta::transcribe::testing {

class TinyProxy {
 public:
  // Nothing when tinyproxy is not installed or does not come up.
  static std::optional<int> start(TinyProxy& proxy, const std::filesystem::path& folder) {
    const char* program = "/usr/bin/tinyproxy";
    // A missing or non-executable binary is reported as nothing, letting the caller skip instead
    // of failing.
    if (::access(program, X_OK) != 0) return std::nullopt;
    // The port is chosen before the config is written because the config must name it.
    proxy.port_ = free_port();
    const auto config = folder / "tinyproxy.conf";
    std::ofstream(config) << "Port " << proxy.port_ << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                          << "MaxClients 8\nLogLevel Critical\n";
    const std::string config_text = config.string();
    // "-d" keeps tinyproxy in the foreground, so pid_ is the process that the destructor signals
    // and reaps.
    char* argv[] = {const_cast<char*>(program), const_cast<char*>("-d"), const_cast<char*>("-c"),
                    const_cast<char*>(config_text.c_str()), nullptr};
    if (::posix_spawn(&proxy.pid_, program, nullptr, nullptr, argv, environ) != 0) return std::nullopt;
    // Up to 100 tries at 50 ms each, about five seconds for the proxy to start accepting
    // connections.
    for (int i = 0; i < 100; ++i) {
      if (accepts(proxy.port_)) return proxy.port_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  TinyProxy() = default;
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;
  // The process is reaped after SIGTERM so that no zombie outlives the test.
  ~TinyProxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  // Binding to port 0 lets the kernel choose a free loopback port, and closing the socket frees it
  // for tinyproxy to take.
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  // A successful connect is taken as the proxy listening.
  static bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  // 0 means no process was spawned, so the destructor sends no signal.
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace korvinta::transcribe::testing

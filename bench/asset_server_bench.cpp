// The asset server under load and under hostile local peers: 64 slow peers
// send one header line every 2 s (as a starving attack would) while eight
// clients make 512 Range requests of 256 KiB each over keep-alive
// connections; then one peer posts a 1.5 GB body. Prints how long the range
// requests took, when the slow peers were dropped, and what the body cost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "platform/webview/asset_server.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvinta::common::UniqueFd;

constexpr std::uint64_t kFileBytes = 64ull << 20;
constexpr std::uint64_t kRangeBytes = 256 << 10;
constexpr int kClients = 8;
constexpr int kRequestsPerClient = 64;
constexpr int kSlowPeers = 64;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

UniqueFd connect_to(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval limit{30, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads one response on a keep-alive connection; the body's length, or -1.
long long read_response(int fd, std::string& pending) {
  char buffer[65536];
  auto fill = [&] {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) pending.append(buffer, static_cast<size_t>(got));
    return got > 0;
  };
  while (pending.find("\r\n\r\n") == std::string::npos) {
    if (!fill()) return -1;
  }
  const auto end = pending.find("\r\n\r\n") + 4;
  const auto at = pending.find("Content-Length: ");
  if (at == std::string::npos || at > end || pending.compare(9, 3, "206") != 0) return -1;
  const auto length = std::stoull(pending.substr(at + 16));
  pending.erase(0, end);
  while (pending.size() < length) {
    if (!fill()) return -1;
  }
  pending.erase(0, length);
  return static_cast<long long>(length);
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("korvinta-asset-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "clip.mp4", std::ios::binary);
    std::string block(1 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : block) c = static_cast<char>(rng());
    for (std::uint64_t i = 0; i < kFileBytes; i += block.size()) out.write(block.data(), block.size());
  }
  auto scope = std::make_shared<korvinta::platform::AssetScope>();
  scope->allow_folder(dir);
  korvinta::platform::AssetServer server(scope, korvinta::platform::new_asset_token());
  if (!server.start()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const std::string target = server.url_for((dir / "clip.mp4").string()).substr(server.origin().size());

  // Slow peers: a request line, then one header line every 2 s until dropped.
  std::vector<double> dropped_after(kSlowPeers, -1);
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlowPeers; ++i) {
    slow.emplace_back([&, i] {
      UniqueFd fd = connect_to(server.port());
      const auto start = Clock::now();
      if (!fd || !send_all(fd.get(), "GET " + target + " HTTP/1.1\r\n")) return;
      for (int line = 0; line < 15; ++line) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The second send after the server closed fails; the first may not.
        if (!send_all(fd.get(), "X-Slow: " + std::to_string(line) + "\r\n")) break;
        char byte;
        if (::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0) break;
      }
      dropped_after[i] = seconds(Clock::now() - start);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Range requests while the slow peers wait.
  std::vector<double> latencies;
  std::mutex latencies_mutex;
  std::atomic<int> failed{0};
  const auto load_start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937_64 rng(static_cast<std::uint64_t>(c) + 1);
      UniqueFd fd = connect_to(server.port());
      std::string pending;
      for (int r = 0; r < kRequestsPerClient; ++r) {
        const std::uint64_t first = rng() % (kFileBytes - kRangeBytes);
        const std::string request = "GET " + target + " HTTP/1.1\r\nRange: bytes=" + std::to_string(first) + "-" +
                                    std::to_string(first + kRangeBytes - 1) + "\r\n\r\n";
        const auto start = Clock::now();
        if (!fd || !send_all(fd.get(), request) ||
            read_response(fd.get(), pending) != static_cast<long long>(kRangeBytes)) {
          ++failed;
          fd = connect_to(server.port());
          pending.clear();
          continue;
        }
        std::lock_guard lock(latencies_mutex);
        latencies.push_back(seconds(Clock::now() - start) * 1000);
      }
    });
  }
  for (auto& t : clients) t.join();
  const double load_seconds = seconds(Clock::now() - load_start);

  // A 1.5 GB body: the head first, whose answer comes before any of the body
  // is sent; then the body, pushed until the server stops taking it.
  const long rss_before = rss_kib();
  std::uint64_t pushed = 0;
  std::string refusal;
  {
    UniqueFd fd = connect_to(server.port());
    send_all(fd.get(), "POST " + target + " HTTP/1.1\r\nContent-Length: 1610612736\r\n\r\n");
    char buffer[512];
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      const std::string_view answer(buffer, static_cast<size_t>(got));
      refusal = std::string(answer.substr(0, answer.find("\r\n")));
    }
    const std::string chunk(1 << 20, 'x');
    while (pushed < (1536ull << 20) && send_all(fd.get(), chunk)) pushed += chunk.size();
  }
  const long rss_after = rss_kib();

  for (auto& t : slow) t.join();
  fs::remove_all(dir);

  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))];
  };
  int dropped = 0;
  double latest_drop = 0;
  for (double d : dropped_after) {
    if (d >= 0 && d < 29) ++dropped;
    latest_drop = std::max(latest_drop, d);
  }
  std::printf("range requests: %zu answered, %d failed, of %d (256 KiB each) in %.2f s, %.0f MB/s\n", latencies.size(),
              failed.load(), kClients * kRequestsPerClient, load_seconds,
              static_cast<double>(latencies.size() * kRangeBytes) / 1e6 / load_seconds);
  std::printf("latency while %d slow peers waited: median %.2f ms, p95 %.2f ms, max %.2f ms\n", kSlowPeers,
              percentile(0.5), percentile(0.95), percentile(1.0));
  std::printf("slow peers dropped by the server: %d of %d, the last after %.1f s\n", dropped, kSlowPeers, latest_drop);
  std::printf(
      "1.5 GB POST: answered \"%s\" before any body; %.1f MiB of body taken by the kernel before the "
      "connection refused more; RSS %ld → %ld KiB\n",
      refusal.c_str(), static_cast<double>(pushed) / (1 << 20), rss_before, rss_after);
  return failed.load() == 0 ? 0 : 1;
}

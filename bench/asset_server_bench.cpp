// The asset server under load and under hostile local peers: 64 slow peers
// send one header line every 2 s (as a starving attack would) while eight
// clients make 512 Range requests of 256 KiB each over keep-alive
// connections; then one peer posts a 1.5 GB body. Prints how long the range
// requests took, when the slow peers were dropped, and what the body cost.
//
// Then a flood, under the usual limit of 1,024 descriptors: another process
// keeps 1,500 peers connected that send nothing and 1,500 that ask for
// "/x" every 4 s (each reconnects a moment after the server closed it),
// while this process plays the clip as the page does (Range requests over
// a kept connection, a seek on a new one now and then) and saves, reads and
// starts programs as the commands do. Prints whether that work succeeded
// and its latency beside the same work without the flood, and how many
// descriptors the server held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/read_file.hpp"
#include "common/unique_fd.hpp"
#include "files/atomic_file.hpp"
#include "platform/webview/asset_server.hpp"

// Passed to every posix_spawn call so each child starts with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvinta::common::UniqueFd;

// The clip is 64 MiB; main writes it as 64 copies of one 1 MiB block, so every Range request below
// stays inside the file.
constexpr std::uint64_t kFileBytes = 64ull << 20;
// With 8 clients making 64 requests each, the 512 requests of 256 KiB ask for 128 MiB in all,
// twice the clip's size.
constexpr std::uint64_t kRangeBytes = 256 << 10;
constexpr int kClients = 8;
constexpr int kRequestsPerClient = 64;
constexpr int kSlowPeers = 64;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Opens a blocking loopback connection to the server's port and returns an empty UniqueFd when
// connect fails; callers test the result with !fd before using it.
UniqueFd connect_to(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A 30 s receive timeout makes recv return -1 on a stalled server instead of blocking forever,
  // which read_response and the POST step count as failure.
  timeval limit{30, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error return rather than SIGPIPE, so a dropped connection shows up as false here.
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
  // Appends one recv's bytes to pending; it returns false on close, error or the 30 s timeout,
  // which aborts the read with -1.
  auto fill = [&] {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) pending.append(buffer, static_cast<size_t>(got));
    return got > 0;
  };
  // pending may already hold the start of this response, left over from the previous call on the
  // same kept connection, so more is read only while no blank line ends the head.
  while (pending.find("\r\n\r\n") == std::string::npos) {
    if (!fill()) return -1;
  }
  const auto end = pending.find("\r\n\r\n") + 4;
  const auto at = pending.find("Content-Length: ");
  // Status code characters sit at offsets 9 to 11 after "HTTP/1.1 ", so only a 206 passes; a 200
  // or 416 gives -1. A Content-Length found beyond the head's end belongs to the body and is
  // rejected too.
  if (at == std::string::npos || at > end || pending.compare(9, 3, "206") != 0) return -1;
  // stoull reads the digits and stops at the CR that follows them.
  const auto length = std::stoull(pending.substr(at + 16));
  // After the head is erased, pending starts at the first body byte.
  pending.erase(0, end);
  while (pending.size() < length) {
    if (!fill()) return -1;
  }
  // Only this body is removed; bytes the server already sent for a later response stay in pending
  // for the next call.
  pending.erase(0, length);
  return static_cast<long long>(length);
}

// Resident memory of this whole process in KiB, server included, from the VmRSS line; stol skips
// the padding and stops at " kB". Returns -1 when no such line exists.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs the server in this process, starts the slow peers, runs the range load, then the oversized
// POST, prints the results, and returns 0 only when no range request failed.
int slow_peers_and_ranges(const fs::path& dir) {
  auto scope = std::make_shared<korvinta::platform::AssetScope>();
  scope->allow_folder(dir);
  korvinta::platform::AssetServer server(scope, korvinta::platform::new_asset_token());
  if (!server.start()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  // Stripping the origin from the full URL leaves the request target that goes after GET or POST
  // in every request line below.
  const std::string target = server.url_for((dir / "clip.mp4").string()).substr(server.origin().size());

  // Slow peers: a request line, then one header line every 2 s until dropped.
  std::vector<double> dropped_after(kSlowPeers, -1);
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlowPeers; ++i) {
    // Each thread writes only its own slot of dropped_after, so no lock is needed; main reads the
    // vector only after joining all of them.
    slow.emplace_back([&, i] {
      UniqueFd fd = connect_to(server.port());
      const auto start = Clock::now();
      // The request line has no blank line after it, so the request stays unfinished and the
      // server has to wait for the rest of the head.
      if (!fd || !send_all(fd.get(), "GET " + target + " HTTP/1.1\r\n")) return;
      // At most 15 lines at 2 s each, about 30 s; a peer the server never drops ends near 30 s,
      // which the count below separates with its 29 s cut.
      for (int line = 0; line < 15; ++line) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The second send after the server closed fails; the first may not.
        if (!send_all(fd.get(), "X-Slow: " + std::to_string(line) + "\r\n")) break;
        char byte;
        // A non-blocking recv returning 0 means the server's FIN has arrived; -1 with EAGAIN means
        // the connection is still open.
        if (::recv(fd.get(), &byte, 1, MSG_DONTWAIT) == 0) break;
      }
      // Recorded whether the peer was dropped or ran out of lines; a peer whose connect or first
      // send failed keeps -1.
      dropped_after[i] = seconds(Clock::now() - start);
    });
  }
  // Gives the slow peers time to connect and send their request lines before the range load
  // begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Range requests while the slow peers wait.
  std::vector<double> latencies;
  std::mutex latencies_mutex;
  std::atomic<int> failed{0};
  const auto load_start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // Seed c+1 gives each client its own offsets, the same ones on every run.
      std::mt19937_64 rng(static_cast<std::uint64_t>(c) + 1);
      UniqueFd fd = connect_to(server.port());
      std::string pending;
      for (int r = 0; r < kRequestsPerClient; ++r) {
        // Offsets fall in [0, 66,846,720), so the last byte, first + 262,143, is at most
        // 67,108,862, inside the 67,108,864-byte file.
        const std::uint64_t first = rng() % (kFileBytes - kRangeBytes);
        const std::string request = "GET " + target + " HTTP/1.1\r\nRange: bytes=" + std::to_string(first) + "-" +
                                    std::to_string(first + kRangeBytes - 1) + "\r\n\r\n";
        const auto start = Clock::now();
        // On any failure the connection is replaced and pending cleared, since the stream's
        // position is unknown; the request counts as failed and is not retried.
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
  // Wall time of the whole load, used for throughput; per-request latencies are kept separately.
  const double load_seconds = seconds(Clock::now() - load_start);

  // A 1.5 GB body: the head first, whose answer comes before any of the body
  // is sent; then the body, pushed until the server stops taking it.
  const long rss_before = rss_kib();
  std::uint64_t pushed = 0;
  std::string refusal;
  {
    UniqueFd fd = connect_to(server.port());
    // 1,610,612,736 is 1536 MiB, the same bound the push loop below uses.
    send_all(fd.get(), "POST " + target + " HTTP/1.1\r\nContent-Length: 1610612736\r\n\r\n");
    char buffer[512];
    // This first recv takes whatever the server answers to the head alone; if nothing comes it
    // returns -1 after 30 s and refusal stays empty. Only the status line is kept.
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      const std::string_view answer(buffer, static_cast<size_t>(got));
      refusal = std::string(answer.substr(0, answer.find("\r\n")));
    }
    // Sends whole 1 MiB chunks until 1536 have gone or send fails once the server closes; pushed
    // counts only chunks send_all completed.
    const std::string chunk(1 << 20, 'x');
    while (pushed < (1536ull << 20) && send_all(fd.get(), chunk)) pushed += chunk.size();
  }
  // Taken after the block ends, so the POST connection is already closed.
  const long rss_after = rss_kib();

  // Waits for any slow peer still sending, up to about 30 s after it started.
  for (auto& t : slow) t.join();

  std::sort(latencies.begin(), latencies.end());
  // Nearest rank by floor: with 512 latencies, p = 0.95 picks index floor(0.95 × 511) = 485, and p
  // = 1.0 picks the maximum.
  auto percentile = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))];
  };
  int dropped = 0;
  double latest_drop = 0;
  for (double d : dropped_after) {
    // The -1 of peers that never connected and the ~30 s of peers never dropped are both left out
    // of the count, though latest_drop still takes the largest time.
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

// ---------------------------------------------------------------------------
// The flood.

constexpr int kIdlePeers = 1500;
constexpr int kRefusedPeers = 1500;
// A closed peer waits this long before reconnecting, so the 1,500 asking peers return again and
// again during the flood.
constexpr auto kReconnectPause = std::chrono::milliseconds(500);
// Ten seconds of flood: the first second lets the peers connect, the other nine carry the measured
// work.
constexpr auto kFloodSeconds = std::chrono::seconds(10);
constexpr auto kBaselineSeconds = std::chrono::seconds(3);
// The soft limit flood lowers this process to; the peer process raises its own instead.
constexpr rlim_t kUsualDescriptorLimit = 1024;

// The hostile peers, in a process of their own with the descriptor limit
// raised as far as it goes. Prints "<connects> <closed by the server>".
int run_peers(int port, int idle, int refused, int seconds) {
  // The peers' 3,000 sockets need more than the usual 1,024, so the soft limit goes up to the hard
  // one; beyond that, socket fails and the peer is tried again on the next pass.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // fd is -1 while a peer has no socket; connected turns true only once the non-blocking connect
  // is seen to finish; refused marks the peers that ask for "/x".
  struct Peer {
    int fd = -1;
    bool refused = false;
    bool connected = false;
    Clock::time_point next_ask{};
    Clock::time_point reconnect_at{};
  };
  // Indices below idle are silent peers, the rest are asking peers.
  std::vector<Peer> peers(static_cast<size_t>(idle + refused));
  for (size_t i = static_cast<size_t>(idle); i < peers.size(); ++i) peers[i].refused = true;
  UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long long connects = 0;
  long long closed = 0;
  const std::string ask = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Closes the socket, which also removes it from the epoll set, and schedules a reconnect 500 ms
  // later.
  auto drop = [&](Peer& peer, Clock::time_point now) {
    ::close(peer.fd);
    peer.fd = -1;
    peer.connected = false;
    peer.reconnect_at = now + kReconnectPause;
  };
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  // At most 1,024 events per wait; any others stay ready for the next wait.
  std::vector<epoll_event> events(1024);
  // Each pass opens sockets for peers due to reconnect, sends asks that are due, then handles up
  // to 50 ms of events.
  while (Clock::now() < end) {
    const auto now = Clock::now();
    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      // reconnect_at starts at the clock's epoch, so every peer gets a socket on the first pass.
      if (peer.fd < 0 && now >= peer.reconnect_at) {
        // Fails once the descriptor limit is reached; the peer keeps fd -1 and is tried again next
        // pass.
        peer.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (peer.fd < 0) continue;
        ::connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        // The peer's index identifies it in events; it stays valid because the vector never grows.
        event.data.u64 = i;
        ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, peer.fd, &event);
        ++connects;
      } else if (peer.connected && peer.refused && now >= peer.next_ask) {
        ::send(peer.fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        // An asking peer repeats its request every 4 s while its connection lasts.
        peer.next_ask = now + std::chrono::seconds(4);
      }
    }
    // The 50 ms timeout bounds how late a due reconnect or ask can run.
    const int n = ::epoll_wait(poller.get(), events.data(), static_cast<int>(events.size()), 50);
    for (int e = 0; e < n; ++e) {
      Peer& peer = peers[events[e].data.u64];
      // A peer already dropped earlier in this same batch of events is skipped.
      if (peer.fd < 0) continue;
      // The first writable event tells whether the connect worked; a nonzero SO_ERROR drops the
      // peer without counting it as closed by the server.
      if (!peer.connected && (events[e].events & EPOLLOUT) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(peer.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          drop(peer, Clock::now());
          continue;
        }
        // Writing interest is removed, since a level-triggered writable socket would wake every
        // wait.
        peer.connected = true;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = events[e].data.u64;
        ::epoll_ctl(poller.get(), EPOLL_CTL_MOD, peer.fd, &event);
        // An asking peer sends its first request as soon as it is connected.
        if (peer.refused) {
          ::send(peer.fd, ask.data(), ask.size(), MSG_NOSIGNAL);
          peer.next_ask = Clock::now() + std::chrono::seconds(4);
        }
      }
      if ((events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        char buffer[4096];
        ssize_t got = 0;
        // Drains everything readable, since only the end state matters here.
        while ((got = ::recv(peer.fd, buffer, sizeof buffer, 0)) > 0) {
        }
        // -1 with EAGAIN means the socket is drained but open; 0 or any other error counts as the
        // server closing it.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          ++closed;
          drop(peer, Clock::now());
        }
      }
    }
  }
  // The single line flood parses with sscanf after reading the pipe to its end.
  std::printf("%lld %lld\n", connects, closed);
  return 0;
}

// The server's descriptors in this process: its sockets (their own port is
// the server's) and every other one.
struct Descriptors {
  int server = 0;
  int total = 0;
};
// Sockets bound to the server's port are its listening socket and accepted connections; this
// process's client sockets have ephemeral local ports and are not counted. total includes the
// descriptor the directory listing itself holds.
Descriptors count_descriptors(int port) {
  Descriptors count;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    ++count.total;
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat info {};
    // A descriptor closed between listing and fstat simply fails the check and is skipped.
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port) {
      ++count.server;
    }
  }
  return count;
}

// ms holds successful latencies only; first_error keeps the reason of the first failure and later
// ones only raise the count.
struct Latencies {
  std::vector<double> ms;
  int failed = 0;
  std::string first_error;
  void fail(std::string why) {
    if (failed++ == 0) first_error = std::move(why);
  }
};

// Takes the vector by value so sorting leaves the caller's order alone; same floor nearest-rank
// rule as in the range test.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Plays the clip as the page's video element does: 1 MiB Range requests in
// order over one kept connection, and every eighth a seek to a random place
// on a new connection. `seeks` gets the latencies of those.
void play(int port, const std::string& target, Clock::time_point until, Latencies& reads, Latencies& seeks) {
  // Fixed seed 11, so the quiet run and the flood run seek to the same positions.
  std::mt19937_64 rng(11);
  constexpr std::uint64_t kChunk = 1 << 20;
  UniqueFd fd;
  std::string pending;
  std::uint64_t at = 0;
  for (int r = 0; Clock::now() < until; ++r) {
    // Request 0 always seeks, as does any request after a failure left no connection; otherwise
    // every eighth does.
    const bool seek = !fd || r % 8 == 0;
    if (seek) {
      fd = connect_to(port);
      pending.clear();
      // Picks one of 64 chunk-aligned starts, 0 to 63 MiB.
      at = (rng() % (kFileBytes / kChunk)) * kChunk;
    }
    // Starts are chunk-aligned and the file is a whole number of chunks, so length is always 1
    // MiB; the min keeps the range inside the file.
    const std::uint64_t length = std::min(kChunk, kFileBytes - at);
    const std::string request = "GET " + target + " HTTP/1.1\r\nRange: bytes=" + std::to_string(at) + "-" +
                                std::to_string(at + length - 1) + "\r\n\r\n";
    const auto start = Clock::now();
    // A seek's latency is timed from after connect, so it measures the first request on a fresh
    // connection.
    Latencies& into = seek ? seeks : reads;
    if (!fd || !send_all(fd.get(), request) || read_response(fd.get(), pending) != static_cast<long long>(length)) {
      // With a connection the answer was incomplete; without one connect failed and errno still
      // holds its reason.
      into.fail(fd ? "no full answer" : std::string("connect: ") + std::strerror(errno));
      // Dropping the connection forces the next request to reconnect and seek.
      fd.reset();
      continue;
    }
    into.ms.push_back(seconds(Clock::now() - start) * 1000);
    // Wraps to the start: 63 MiB + 1 MiB is 64 MiB, which modulo the file size is 0.
    at = (at + length) % kFileBytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What the commands do beside the page: save a subtitle (a temporary file
// and a rename) and read it back, and start a program with a pipe for its
// output, as a probe with ffprobe does.
void work_with_files(const fs::path& dir, Clock::time_point until, Latencies& saves, Latencies& starts) {
  const std::string subtitle(4096, 's');
  for (int i = 0; Clock::now() < until; ++i) {
    auto start = Clock::now();
    // Eight file names are reused in turn, so each save overwrites an earlier one.
    const fs::path srt = dir / ("saved-" + std::to_string(i % 8) + ".srt");
    // The timed span covers the write and the read back together.
    if (auto written = korvinta::files::write_file_atomic(srt, subtitle); !written) {
      saves.fail(written.error());
    } else if (!korvinta::common::read_small_file(srt, 1 << 20)) {
      saves.fail("read back failed");
    } else {
      saves.ms.push_back(seconds(Clock::now() - start) * 1000);
    }

    start = Clock::now();
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, which sees the write end only as the stdout
    // it is dup2'd onto.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      starts.fail(std::string("pipe: ") + std::strerror(errno));
    } else {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
      char* argv[] = {const_cast<char*>("/bin/echo"), const_cast<char*>("probe"), nullptr};
      pid_t pid = 0;
      const int spawned = ::posix_spawn(&pid, "/bin/echo", &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      ::close(fds[1]);
      char buffer[64];
      // A single read is expected to return all of "probe\n", six bytes.
      const ssize_t got = spawned == 0 ? ::read(fds[0], buffer, sizeof buffer) : -1;
      ::close(fds[0]);
      int status = 0;
      // Reaps the child only when one was started.
      if (spawned == 0) ::waitpid(pid, &status, 0);
      if (spawned != 0) {
        starts.fail(std::string("spawn: ") + std::strerror(spawned));
      } else if (got != 6 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        starts.fail("the program's output was lost");
      } else {
        starts.ms.push_back(seconds(Clock::now() - start) * 1000);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Work {
  Latencies reads, seeks, saves, starts;
};

// Player runs on its own thread while this thread does the file work; both stop at the same
// deadline, and the join comes before the locals captured by reference go away.
Work legitimate_work(int port, const std::string& target, const fs::path& dir, Clock::duration length) {
  Work work;
  const auto until = Clock::now() + length;
  std::thread player([&] { play(port, target, until, work.reads, work.seeks); });
  work_with_files(dir, until, work.saves, work.starts);
  player.join();
  return work;
}

// Compares medians of the same work with and without the flood; with no quiet baseline the ratio
// prints as 0.
void print_work(const char* what, const Latencies& flood, const Latencies& quiet) {
  const double median = percentile(flood.ms, 0.5);
  const double baseline = percentile(quiet.ms, 0.5);
  std::printf(
      "  %-22s %4zu done, %d failed%s%s; median %.2f ms (%.2f× the %.2f ms without the flood), p95 %.2f ms, "
      "max %.2f ms\n",
      what, flood.ms.size(), flood.failed, flood.failed ? ": " : "", flood.first_error.c_str(), median,
      baseline > 0 ? median / baseline : 0.0, baseline, percentile(flood.ms, 0.95), percentile(flood.ms, 1.0));
}

// Lowers the soft limit to at most 1,024 for this process and the server in it, measures a 3 s
// quiet baseline, then repeats the same work while a child process floods the server, and returns
// 0 only if all of it succeeded.
int flood(const fs::path& dir) {
  // The usual limit, for this process and the server in it.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min(limit.rlim_max, kUsualDescriptorLimit);
  ::setrlimit(RLIMIT_NOFILE, &limit);

  auto scope = std::make_shared<korvinta::platform::AssetScope>();
  scope->allow_folder(dir);
  korvinta::platform::AssetServer server(scope, korvinta::platform::new_asset_token());
  if (!server.start()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const int port = server.port();
  const std::string target = server.url_for((dir / "clip.mp4").string()).substr(server.origin().size());
  // Baseline taken before the peer process exists.
  const Work quiet = legitimate_work(port, target, dir, kBaselineSeconds);

  // The peers' process, its output through a pipe.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // 10 + 2 = 12 s, so the peers outlast the 1 s wait and the 9 s of measured work.
  const auto flood_seconds = std::chrono::duration_cast<std::chrono::seconds>(kFloodSeconds).count() + 2;
  // Runs this same binary again; main sees "--peers" with five arguments and goes to run_peers.
  std::vector<std::string> args{"/proc/self/exe",
                                "--peers",
                                std::to_string(port),
                                std::to_string(kIdlePeers),
                                std::to_string(kRefusedPeers),
                                std::to_string(flood_seconds)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t peers = 0;
  if (::posix_spawn(&peers, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The sampler alone writes most until it is joined, so reading it afterwards needs no lock.
  std::atomic<bool> sampling{true};
  Descriptors most;
  std::thread sampler([&] {
    while (sampling) {
      const Descriptors now = count_descriptors(port);
      most.server = std::max(most.server, now.server);
      most.total = std::max(most.total, now.total);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the peers connect
  // 10 s minus the 1 s already spent gives 9 s of measured work.
  const Work loud = legitimate_work(port, target, dir, kFloodSeconds - std::chrono::seconds(1));
  sampling = false;
  sampler.join();

  std::string peer_report;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) peer_report.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(peers, &status, 0);
  long long connects = 0;
  long long closed = 0;
  // If the report is missing or malformed, both counts stay 0.
  std::sscanf(peer_report.c_str(), "%lld %lld", &connects, &closed);

  // After the flood, the page's next request.
  std::string pending;
  // The peer process has exited by now, so this checks that the server still answers a fresh
  // connection.
  UniqueFd fd = connect_to(port);
  const bool served = fd && send_all(fd.get(), "GET " + target + " HTTP/1.1\r\nRange: bytes=0-1023\r\n\r\n") &&
                      read_response(fd.get(), pending) == 1024;

  std::printf(
      "flood: %d idle and %d refused peers, descriptor limit %llu: %lld connections made, %lld closed by "
      "the server\n",
      kIdlePeers, kRefusedPeers, static_cast<unsigned long long>(limit.rlim_cur), connects, closed);
  std::printf(
      "  the server held at most %d sockets (its listening one included); the process at most %d of %llu "
      "descriptors\n",
      most.server, most.total, static_cast<unsigned long long>(limit.rlim_cur));
  print_work("video range reads", loud.reads, quiet.reads);
  print_work("video seeks", loud.seeks, quiet.seeks);
  print_work("subtitle saves", loud.saves, quiet.saves);
  print_work("program starts", loud.starts, quiet.starts);
  std::printf("  the page's request after the flood: %s\n", served ? "served" : "FAILED");
  const bool ok =
      served && loud.reads.failed == 0 && loud.seeks.failed == 0 && loud.saves.failed == 0 && loud.starts.failed == 0;
  std::printf("the legitimate work under the flood %s\n", ok ? "succeeded" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace

// Argument count 6 is the program name, "--peers" and its four numbers.
int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--peers") {
    return run_peers(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  // The process id in the name keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("korvinta-asset-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "clip.mp4", std::ios::binary);
    // One 1 MiB block of pseudo-random bytes from seed 7, written 64 times, so the clip's content
    // repeats every MiB.
    std::string block(1 << 20, '\0');
    std::mt19937 rng(7);
    for (auto& c : block) c = static_cast<char>(rng());
    for (std::uint64_t i = 0; i < kFileBytes; i += block.size()) out.write(block.data(), block.size());
  }
  // Both tests always run, then the folder is removed; the exit code is 1 if either failed.
  const int ranges = slow_peers_and_ranges(dir);
  const int flooded = flood(dir);
  fs::remove_all(dir);
  return ranges == 0 && flooded == 0 ? 0 : 1;
}

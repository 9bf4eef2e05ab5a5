#include "platform/webview/asset_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"

namespace korvinta::platform {
namespace {
namespace fs = std::filesystem;

using namespace std::chrono_literals;

// A peer that speaks raw bytes, as an attacker would. Reads give up after
// ten seconds, so a server that never answers fails the test instead of
// hanging it.
class RawPeer {
 public:
  explicit RawPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool connected() const { return connected_; }

  // False once the server has closed (or reset) the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // One response: its head, and the body that its Content-Length announces.
  struct Response {
    std::string head;
    std::string body;
    int status() const { return std::stoi(head.substr(9, 3)); }
    std::string header(std::string_view name) const {
      const auto at = head.find("\r\n" + std::string(name) + ": ");
      if (at == std::string::npos) return "";
      const auto begin = at + 4 + name.size();
      return head.substr(begin, head.find("\r\n", begin) - begin);
    }
  };
  std::optional<Response> read_response(bool with_body = true) {
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Response response;
    const auto end = pending_.find("\r\n\r\n") + 4;
    response.head = pending_.substr(0, end);
    pending_.erase(0, end);
    const std::string length = response.header("Content-Length");
    const size_t want = with_body && !length.empty() ? std::stoull(length) : 0;
    while (pending_.size() < want) {
      if (!fill()) return std::nullopt;
    }
    response.body = pending_.substr(0, want);
    pending_.erase(0, want);
    return response;
  }

  // The next `count` bytes, after what read_response has taken.
  std::optional<std::string> read_exactly(size_t count) {
    while (pending_.size() < count) {
      if (!fill()) return std::nullopt;
    }
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, count);
    return bytes;
  }

  // True when the server closes the connection (EOF or reset) before the
  // read times out.
  bool closed_by_server() {
    while (fill()) {
    }
    return errno_ != EAGAIN && errno_ != EWOULDBLOCK;
  }

  // True when the server has closed the connection by `deadline`; what it
  // sent before is kept for read_response.
  bool closed_by(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{fd_.get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
      if (!fill()) return true;
    }
  }

 private:
  bool fill() {
    char buffer[65536];
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      pending_.append(buffer, static_cast<size_t>(got));
      return true;
    }
    errno_ = got == 0 ? 0 : errno;
    return false;
  }

  common::UniqueFd fd_;
  bool connected_ = false;
  std::string pending_;
  int errno_ = 0;
};

// The descriptors of this process that are the server's sockets: the
// listening one and the accepted ones, whose own port is the server's. They
// are found from outside, as another process would see them (the kernel's
// table of TCP sockets and the names of /proc/self/fd), never by calling
// fstat or getsockname on descriptors the server's threads may be opening or
// closing meanwhile.
std::vector<int> server_sockets(int port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode"
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = local.find(':');
    if (colon == std::string::npos || inode.empty() || inode == "0") continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
  }
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    if (!ec && inodes.contains(target.string())) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Polls until the server holds at most `most` sockets (its listening one
// included); the number it holds then.
std::size_t server_sockets_settle(int port, std::size_t most) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::size_t count = server_sockets(port).size();
  while (count > most && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    count = server_sockets(port).size();
  }
  return count;
}

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server({}); }

  void start_server(AssetServerLimits limits) {
    client_.reset();
    server_.reset();
    root_ = fs::temp_directory_path() / ("korvinta-assets-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "allowed");
    fs::create_directories(root_ / "other");
    std::ofstream(root_ / "allowed/clip 1.mp4", std::ios::binary) << "0123456789";
    std::ofstream(root_ / "other/secret.txt") << "secret";
    auto scope = std::make_shared<AssetScope>();
    scope->allow_folder(root_ / "allowed");
    std::ofstream(root_ / "allowed/thousand.bin", std::ios::binary) << std::string(1000, 'k');
    server_ = std::make_unique<AssetServer>(scope, "tok", limits);
    ASSERT_TRUE(server_->start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    fs::remove_all(root_);
  }
  std::string path_of(const fs::path& p) { return "/tok" + percent_encode_path(p.string()); }
  std::string clip_path() { return path_of(root_ / "allowed/clip 1.mp4"); }

  fs::path root_;
  std::unique_ptr<AssetServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(AssetServerTest, ServesAFileInsideTheScopeWithRanges) {
  EXPECT_EQ(server_->url_for((root_ / "allowed/clip 1.mp4").string()),
            server_->origin() + path_of(root_ / "allowed/clip 1.mp4"));
  auto whole = client_->Get(path_of(root_ / "allowed/clip 1.mp4"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  auto part = client_->Get(path_of(root_ / "allowed/clip 1.mp4"), {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/10");

  auto head = client_->Head(path_of(root_ / "allowed/clip 1.mp4"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST_F(AssetServerTest, RefusesWithoutTheTokenOutsideTheScopeAndFolders) {
  const std::string file = percent_encode_path((root_ / "allowed/clip 1.mp4").string());
  const std::string cases[] = {
      "/wrong" + file,                                                                          // another token
      file,                                                                                     // no token
      path_of(root_ / "other/secret.txt"),                                                      // outside the scope
      "/tok" + percent_encode_path((root_ / "allowed").string()) + "/%2e%2e/other/secret.txt",  // encoded ".."
      path_of(root_ / "allowed"),                                                               // a folder
      "/tok" + percent_encode_path((root_ / "allowed").string()) + "/clip%001.mp4",             // an encoded NUL
  };
  for (const auto& target : cases) {
    auto res = client_->Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 404) << target;
    EXPECT_EQ(res->body.find("secret"), std::string::npos);
  }
  auto post = client_->Post(path_of(root_ / "allowed/clip 1.mp4"), "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_NE(post->status, 200);
}

// Out-of-range answers once had impossible lengths; now a range past the end
// is refused with the size, and a range that runs past it is clipped.
TEST_F(AssetServerTest, AnswersRangesPastTheEndWith416AndClipsTheRest) {
  const std::string file = path_of(root_ / "allowed/thousand.bin");
  auto past = client_->Get(file, {{"Range", "bytes=99999999-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */1000");
  EXPECT_TRUE(past->body.empty());

  auto clipped = client_->Get(file, {{"Range", "bytes=500-100000"}});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->status, 206);
  EXPECT_EQ(clipped->get_header_value("Content-Range"), "bytes 500-999/1000");
  EXPECT_EQ(clipped->body, std::string(500, 'k'));

  auto several = client_->Get(file, {{"Range", "bytes=0-1,10-11"}});
  ASSERT_TRUE(several);
  EXPECT_EQ(several->status, 200);
  EXPECT_EQ(several->body.size(), 1000u);

  // The connection stays usable after each of these answers.
  RawPeer peer(server_->port());
  ASSERT_TRUE(peer.send("GET " + file + " HTTP/1.1\r\nRange: bytes=-0\r\n\r\nHEAD " + file +
                        " HTTP/1.1\r\nRange: bytes=990-\r\n\r\nGET " + file +
                        " HTTP/1.1\r\nRange: bytes=998-\r\n\r\n"));
  auto refused = peer.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 416);
  auto head = peer.read_response(false);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status(), 206);
  EXPECT_EQ(head->header("Content-Length"), "10");
  auto tail = peer.read_response();
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status(), 206);
  EXPECT_EQ(tail->body, "kk");
}

// A 1.5 GB POST once was read into memory before the token was checked. Now
// a request that announces a body is answered at once, and the connection is
// closed without a byte of the body read.
TEST_F(AssetServerTest, RefusesRequestsWithABodyBeforeReadingIt) {
  struct Case {
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"POST /no-token HTTP/1.1\r\nContent-Length: 1610612736\r\n\r\n", 405},
      {"POST " + clip_path() + " HTTP/1.1\r\nContent-Length: 1610612736\r\n\r\n", 405},
      {"PUT " + clip_path() + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 405},
      {"GET " + clip_path() + " HTTP/1.1\r\nContent-Length: 1610612736\r\n\r\n", 400},
      {"GET " + clip_path() + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawPeer peer(server_->port());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(c.head));
    auto answer = peer.read_response();
    ASSERT_TRUE(answer) << c.head;
    EXPECT_EQ(answer->status(), c.status) << c.head;
    EXPECT_EQ(answer->header("Connection"), "close") << c.head;
    EXPECT_TRUE(peer.closed_by_server()) << c.head;
    // What the peer sends now goes nowhere: the server has stopped reading.
    const std::string megabyte(1 << 20, 'x');
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i) refused = !peer.send(megabyte);
    EXPECT_TRUE(refused) << c.head;
  }
}

TEST_F(AssetServerTest, CapsTheRequestHead) {
  struct Case {
    std::string bytes;
    int status;
  };
  std::string many_lines = "GET " + clip_path() + " HTTP/1.1\r\n";
  for (int i = 0; i < 65; ++i) many_lines += "X-Line: 1\r\n";
  const Case cases[] = {
      {"GET " + clip_path() + " HTTP/1.1\r\nX-Long: " + std::string(20'000, 'a'), 431},  // never ends
      {"GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {many_lines + "\r\n", 431},
      {"GET " + clip_path() + " HTTP/1.1\r\nBad header\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawPeer peer(server_->port());
    peer.send(c.bytes);
    auto answer = peer.read_response();
    ASSERT_TRUE(answer) << c.status;
    EXPECT_EQ(answer->status(), c.status);
    EXPECT_TRUE(peer.closed_by_server()) << c.status;
  }
}

// Eight slow peers, each sending one header line now and then, once held all
// eight workers and stalled playback. Each peer now has a deadline for its
// whole head, however it trickles, and the page's requests are answered
// while the peers wait.
TEST_F(AssetServerTest, SlowPeersNeitherStarveThePageNorStayPastTheirDeadline) {
  start_server({.head_deadline = 1500ms});
  constexpr int kPeers = 24;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<RawPeer>(server_->port()));
    ASSERT_TRUE(peers.back()->connected());
    ASSERT_TRUE(peers.back()->send("GET " + clip_path() + " HTTP/1.1\r\n"));
  }
  // One header line from every peer every 100 ms for up to ten seconds (the
  // thread is stopped and joined however the test ends).
  std::jthread trickle([&](std::stop_token stop) {
    for (int line = 0; line < 100 && !stop.stop_requested(); ++line) {
      std::this_thread::sleep_for(100ms);
      for (auto& peer : peers) peer->send("X-Slow: " + std::to_string(line) + "\r\n");
    }
  });
  for (int i = 0; i < 20; ++i) {
    auto part = client_->Get(clip_path(), {{"Range", "bytes=2-5"}});
    ASSERT_TRUE(part) << "request " << i << " was not answered while slow peers waited";
    EXPECT_EQ(part->body, "2345");
  }
  for (auto& peer : peers) EXPECT_TRUE(peer->closed_by_server());
}

// A peer refused with 404 once kept its connection for as long as it asked
// again within the head deadline, so a few thousand local peers took every
// descriptor of the process. Every refusal now closes the connection at once.
TEST_F(AssetServerTest, EveryRefusalClosesItsConnection) {
  start_server({.head_deadline = 60s});
  struct Case {
    std::string request;
    int status;
  };
  const std::string allowed = percent_encode_path((root_ / "allowed").string());
  const Case cases[] = {
      {"GET /x HTTP/1.1\r\n\r\n", 404},                                                   // no token
      {"GET /wrong" + allowed + "/thousand.bin HTTP/1.1\r\n\r\n", 404},                   // another token
      {"HEAD /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 404},                        // asks to stay
      {"GET " + path_of(root_ / "other/secret.txt") + " HTTP/1.1\r\n\r\n", 404},          // outside the scope
      {"GET " + path_of(root_ / "allowed") + " HTTP/1.1\r\n\r\n", 404},                   // a folder
      {"GET /tok" + allowed + "/clip%001.mp4 HTTP/1.1\r\n\r\n", 404},                     // an encoded NUL
      {"OPTIONS " + path_of(root_ / "allowed/thousand.bin") + " HTTP/1.1\r\n\r\n", 405},  // another method
  };
  for (const auto& c : cases) {
    RawPeer peer(server_->port());
    ASSERT_TRUE(peer.send(c.request)) << c.request;
    auto answer = peer.read_response();
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->status(), c.status) << c.request;
    EXPECT_EQ(answer->header("Connection"), "close") << c.request;
    EXPECT_TRUE(peer.closed_by(std::chrono::steady_clock::now() + 5s)) << c.request;
  }
}

// The server's sockets were once inherited by every program the application
// started (ffmpeg, yt-dlp, the web processes), which kept the port bound
// after the application had ended.
TEST_F(AssetServerTest, ItsSocketsAreCloseOnExec) {
  RawPeer peer(server_->port());
  ASSERT_TRUE(peer.send("GET " + clip_path() + " HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(peer.read_response());  // accepted, and kept open
  const auto sockets = server_sockets(server_->port());
  EXPECT_GE(sockets.size(), 2u);  // the listening socket and the accepted one
  for (const int fd : sockets) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
}

TEST(AssetServerConnectionCap, TakesAtMostAnEighthOfTheDescriptorLimit) {
  struct Case {
    std::size_t wanted;
    std::uint64_t limit;
    std::size_t cap;
  };
  const Case cases[] = {
      {64, 1024, 64}, {64, 524288, 64}, {64, UINT64_MAX, 64}, {64, 256, 32}, {64, 16, 4}, {2, 1024, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_cap(c.wanted, c.limit), c.cap) << c.wanted << " " << c.limit;
}

// A crowd of local peers while the page streams a video: some connect and
// send nothing, some send the start of a request and no more, some ask for
// what the server refuses. The server holds no more than its cap, the stream
// goes on undisturbed, and the page's new connections are served while the
// crowd is still there.
TEST_F(AssetServerTest, ACrowdOfPeersNeverTakesMoreThanTheCapNorThePagesStream) {
  constexpr std::size_t kCap = 6;
  start_server({.head_deadline = 60s, .max_connections = kCap});
  const std::string video(4 << 20, 'v');
  std::ofstream(root_ / "allowed/long.mp4", std::ios::binary) << video;
  const std::string long_path = path_of(root_ / "allowed/long.mp4");

  RawPeer page(server_->port());
  ASSERT_TRUE(page.send("GET " + long_path + " HTTP/1.1\r\nRange: bytes=0-\r\n\r\n"));
  // The stream has begun: its head has come (the body follows as it is read).
  auto first = page.read_response(false);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status(), 206);

  struct Kind {
    std::string sends;
    int peers;
  };
  const Kind kinds[] = {
      {"", 60},                                                   // nothing
      {"GET " + clip_path() + " HTTP/1.1\r\nX-Slow: 1\r\n", 60},  // a head that never ends
      {"GET /x HTTP/1.1\r\n\r\n", 60},                            // refused
  };
  std::vector<std::vector<std::unique_ptr<RawPeer>>> crowd(std::size(kinds));
  for (int round = 0; round < 60; ++round) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      if (round >= kinds[k].peers) continue;
      crowd[k].push_back(std::make_unique<RawPeer>(server_->port()));
      ASSERT_TRUE(crowd[k].back()->connected());
      if (!kinds[k].sends.empty()) crowd[k].back()->send(kinds[k].sends);
    }
  }
  // The listening socket, the page's stream and at most kCap - 1 peers.
  EXPECT_LE(server_sockets_settle(server_->port(), kCap + 1), kCap + 1);
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int closed_partial = 0;
  for (auto& peer : crowd[1]) closed_partial += peer->closed_by(deadline) ? 1 : 0;
  EXPECT_GE(closed_partial, 60 - static_cast<int>(kCap - 1));  // the newest ones may still wait
  for (auto& peer : crowd[2]) EXPECT_TRUE(peer->closed_by(deadline));

  // A new connection of the page, with the crowd still there.
  auto during = client_->Get(clip_path());
  ASSERT_TRUE(during) << "the page's new connection was not served";
  EXPECT_EQ(during->body, "0123456789");
  EXPECT_LE(server_sockets_settle(server_->port(), kCap + 1), kCap + 1);

  // The stream's whole body, then another request on the same connection.
  auto body = page.read_exactly(video.size());
  ASSERT_TRUE(body) << "the page's stream broke off";
  EXPECT_TRUE(*body == video);
  ASSERT_TRUE(page.send("GET " + clip_path() + " HTTP/1.1\r\n\r\n"));
  auto next = page.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "0123456789");
}
}  // namespace
}  // namespace korvinta::platform

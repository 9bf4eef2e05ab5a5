#include "platform/webview/asset_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto.hpp"
#include "common/percent.hpp"
#include "common/unique_fd.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/http_head.hpp"

namespace korvinta::platform {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

constexpr std::size_t kChunkBytes = 64 * 1024;
// How much of what a peer has sent is looked at before it is read, to see
// whether it is a whole request of the page; the page's request heads are
// far shorter.
constexpr std::size_t kPeekBytes = 8 * 1024;
// File reads are short; two threads keep one slow disk read from holding up
// every other connection.
constexpr int kThreads = 2;

struct ServerShared {
  std::shared_ptr<const AssetScope> scope;
  std::string token;
  AssetServerLimits limits;
};

// One answer: the head, then `length` bytes of `file` from `offset`.
struct Answer {
  std::string head;
  common::UniqueFd file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool close = false;
  bool bore_token = false;  // the request came from the page
};

Answer bodiless(int status, bool close, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Answer{http::format_response_head({status, std::move(headers), 0, close}), {}, 0, 0, close};
}

bool token_matches(std::string_view target, std::string_view prefix) {
  return target.size() >= prefix.size() && CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) == 0;
}

// True when `bytes`, what a peer has sent so far, hold a whole request head
// (a slow peer's part of one does not count) of a GET or HEAD under the token.
bool whole_request_bears_token(std::string_view bytes, std::string_view token) {
  if (bytes.find("\r\n\r\n") == std::string_view::npos) return false;
  for (const std::string_view method : {"GET /", "HEAD /"}) {
    if (!bytes.starts_with(method)) continue;
    const std::string_view rest = bytes.substr(method.size());
    return rest.size() > token.size() && token_matches(rest, token) && rest[token.size()] == '/';
  }
  return false;
}

// Up to `at_most` bytes that the peer has sent and nobody has read yet; they
// stay to be read.
std::string peek(int fd, std::size_t at_most) {
  std::string bytes(at_most, '\0');
  const ssize_t got = at_most == 0 ? 0 : ::recv(fd, bytes.data(), at_most, MSG_PEEK | MSG_DONTWAIT);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

Answer answer_request(const http::RequestHead& request, const ServerShared& shared) {
  // A body is never read: the connection closes after the refusal instead.
  if (request.method != "GET" && request.method != "HEAD") return bodiless(405, true, {{"Allow", "GET, HEAD"}});
  if (request.announces_body()) return bodiless(400, true);
  const bool close = !request.keep_alive();

  // The raw target: "/<token>/<percent-encoded path>[?query]".
  std::string_view target = request.target;
  target = target.substr(0, target.find_first_of("?#"));
  const std::string prefix = "/" + shared.token + "/";
  // Every refusal closes the connection: a peer that is refused keeps
  // nothing of the server's, however often it asks.
  if (!token_matches(target, prefix)) return bodiless(404, true);
  const auto refused = [](int status) {
    Answer answer = bodiless(status, true);
    answer.bore_token = true;
    return answer;
  };
  const auto decoded = common::percent_decode(target.substr(prefix.size() - 1));
  const auto file = decoded ? shared.scope->resolve(fs::path(*decoded)) : std::nullopt;
  if (!file) return refused(404);
  common::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return refused(403);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refused(404);
  const auto size = static_cast<std::uint64_t>(info.st_size);

  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", std::string(content_type_for(file->string()))},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", "no-store"},
  };
  const auto plan = http::plan_range(request.single("range"), size);
  // A range past the end (416) is part of the page's own seeking and keeps
  // the connection, as the file's other answers do.
  Answer answer;
  answer.close = close;
  answer.bore_token = true;
  int status = 200;
  switch (plan.kind) {
    case http::RangePlan::Kind::kWhole: answer.length = size; break;
    case http::RangePlan::Kind::kPartial:
      status = 206;
      answer.offset = plan.range.first;
      answer.length = plan.range.last - plan.range.first + 1;
      headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", plan.range.first, plan.range.last, size));
      break;
    case http::RangePlan::Kind::kUnsatisfiable:
      status = 416;
      headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      break;
  }
  answer.head = http::format_response_head({status, std::move(headers), answer.length, close});
  if (request.method == "HEAD") {
    answer.length = 0;
  } else if (answer.length > 0) {
    answer.file = std::move(fd);
  }
  return answer;
}

class Connection;

// The server's open connections, counted from their accept until their
// socket is closed, and among them those that have not yet shown the token,
// oldest first: the ones that make room when the cap is reached. The page's
// connections show the token with their first request, so a crowd of peers
// that connect and send nothing (or nothing the server serves) only ever
// displaces itself.
class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}

  struct Admission {
    bool admitted = false;
    std::uint64_t id = 0;
    std::shared_ptr<Connection> displaced;  // to be closed on its own strand
  };

  // Room for one more: under the cap at once; at the cap by displacing the
  // oldest connection without the token. A displaced connection still counts
  // until its strand has closed it, so the count may pass the cap for a
  // moment; it never passes twice the cap.
  Admission admit() {
    std::lock_guard lock(mutex_);
    Admission admission;
    if (open_ >= cap_) {
      if (open_ >= 2 * cap_ || waiting_.empty()) return admission;
      admission.displaced = waiting_.begin()->second.lock();
      waiting_.erase(waiting_.begin());
    }
    ++open_;
    admission.admitted = true;
    admission.id = next_id_++;
    return admission;
  }

  // The admitted connection, from now on displaceable until it shows the
  // token (unless its first request, already there, bears it).
  void track(std::uint64_t id, const std::shared_ptr<Connection>& connection, bool shows_token) {
    if (shows_token) return;
    std::lock_guard lock(mutex_);
    waiting_.emplace(id, connection);
  }
  void showed_token(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
  }
  // The connection's socket is closed.
  void release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
    --open_;
  }

 private:
  const std::size_t cap_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::weak_ptr<Connection>> waiting_;
};

// One connection. Every handler runs on the socket's strand, the deadline
// timer's included, so the connection's state needs no lock; each pending
// handler holds the connection alive.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const ServerShared> shared,
             std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id)
      : socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        shared_(std::move(shared)),
        registry_(std::move(registry)),
        id_(id) {}
  ~Connection() { release(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start(bool shows_token) {
    std::error_code ignored;
    socket_.non_blocking(true, ignored);  // the head is read as it comes (take_head)
    registry_->track(id_, shared_from_this(), shows_token);
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

  // Closes the connection to make room for a newer one.
  void displace() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->on_displaced(); });
  }

 private:
  void read_head() {
    // A peer gets one deadline for the whole head, however slowly it trickles
    // bytes in: the deadline is not renewed by each read.
    waiting_for_head_ = true;
    ++round_;
    deadline_.expires_after(shared_->limits.head_deadline);
    deadline_.async_wait([self = shared_from_this(), round = round_](std::error_code ec) {
      if (!ec && self->waiting_for_head_ && self->round_ == round) self->close();
    });
    take_head();
  }

  // The head is read here, on the strand, rather than by a read in flight,
  // so that a displacement (also on the strand) sees what has arrived.
  void take_head() {
    if (const auto end = pending_.find("\r\n\r\n"); end != std::string::npos) {
      on_head(end + 4);
      return;
    }
    if (pending_.size() >= shared_->limits.max_head_bytes) {  // the head outgrew its cap
      end_head_wait();
      send(bodiless(431, true));
      return;
    }
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](std::error_code ec) { self->on_readable(ec); });
  }

  void on_readable(std::error_code ec) {
    if (ec || released_) {
      close();
      return;
    }
    char bytes[4096];
    const std::size_t room = std::min(sizeof bytes, shared_->limits.max_head_bytes - pending_.size());
    const std::size_t got = socket_.read_some(asio::buffer(bytes, room), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      take_head();
    } else if (ec) {  // the end of the stream, or a reset
      close();
    } else {
      pending_.append(bytes, got);
      take_head();
    }
  }

  void end_head_wait() {
    waiting_for_head_ = false;
    deadline_.cancel();
  }

  // Asked to make room: a connection that has shown the token since it was
  // chosen, or whose whole request under the token has arrived meanwhile, is
  // the page's, and stays.
  void on_displaced() {
    if (released_ || showed_token_) return;
    if (waiting_for_head_ && pending_.size() < kPeekBytes &&
        whole_request_bears_token(pending_ + peek(socket_.native_handle(), kPeekBytes - pending_.size()),
                                  shared_->token)) {
      return;
    }
    close();
  }

  void on_head(std::size_t head_bytes) {
    end_head_wait();
    const std::string head = pending_.substr(0, head_bytes);
    pending_.erase(0, head_bytes);
    auto request = http::parse_request_head(head);
    if (!request) {
      send(bodiless(request.error() == http::HeadError::kTooManyLines ? 431 : 400, true));
      return;
    }
    Answer answer;
    try {
      answer = answer_request(*request, *shared_);
    } catch (const std::exception&) {
      answer = bodiless(500, true);
    }
    if (answer.bore_token && !showed_token_) {
      showed_token_ = true;
      registry_->showed_token(id_);
    }
    send(std::move(answer));
  }

  void send(Answer answer) {
    answer_ = std::move(answer);
    asio::async_write(socket_, asio::buffer(answer_.head),
                      [self = shared_from_this()](std::error_code ec, std::size_t) {
                        if (ec) {
                          self->close();
                        } else {
                          self->send_body();
                        }
                      });
  }

  void send_body() {
    if (answer_.length == 0) {
      finish();
      return;
    }
    chunk_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, answer_.length)));
    ssize_t got = -1;
    do {
      got = ::pread(answer_.file.get(), chunk_.data(), chunk_.size(), static_cast<off_t>(answer_.offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      // The file shrank since its size was sent: the answer cannot be kept.
      close();
      return;
    }
    chunk_.resize(static_cast<std::size_t>(got));
    answer_.offset += static_cast<std::uint64_t>(got);
    answer_.length -= static_cast<std::uint64_t>(got);
    asio::async_write(socket_, asio::buffer(chunk_), [self = shared_from_this()](std::error_code ec, std::size_t) {
      if (ec) {
        self->close();
      } else {
        self->send_body();
      }
    });
  }

  void finish() {
    answer_.file.reset();
    if (answer_.close) {
      close();
    } else {
      read_head();
    }
  }

  void close() {
    waiting_for_head_ = false;
    std::error_code ignored;
    deadline_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    answer_.file.reset();
    release();
  }

  void release() {
    if (!released_) registry_->release(id_);
    released_ = true;
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  std::string pending_;  // bytes received and not yet taken as a head
  std::shared_ptr<const ServerShared> shared_;
  std::shared_ptr<ConnectionRegistry> registry_;
  const std::uint64_t id_;
  bool released_ = false;
  bool showed_token_ = false;
  Answer answer_;
  std::vector<char> chunk_;
  bool waiting_for_head_ = false;
  std::uint64_t round_ = 0;
};

}  // namespace

class AssetServer::Runtime {
 public:
  explicit Runtime(std::shared_ptr<const ServerShared> shared)
      : shared_(std::move(shared)),
        registry_(
            std::make_shared<ConnectionRegistry>(connection_cap(shared_->limits.max_connections, descriptor_limit()))),
        work_(asio::make_work_guard(io_)),
        acceptor_(io_),
        retry_(io_) {}

  ~Runtime() {
    io_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // The port, or 0.
  int listen() {
    // Opened close-on-exec from the start (asio's own open is not), so no
    // program started from another thread at the same moment inherits it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    std::error_code ec;
    acceptor_.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return 0;
    }
    // A peer is handed over only once its request has begun to arrive (or
    // when it has sent nothing for about the head deadline): until then it
    // waits in the kernel and costs no descriptor, and what it has sent
    // tells the page's connections from the others as they are accepted.
    const int defer_seconds =
        std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(shared_->limits.head_deadline).count()));
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return 0;
    const int port = acceptor_.local_endpoint(ec).port();
    if (ec) return 0;
    accept();
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
    return port;
  }

 private:
  static std::uint64_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
  }

  // Waits until a peer is waiting, then takes a few waiting peers with
  // accept4 (close-on-exec at once, which asio's accept is not). The
  // acceptor has one operation at a time: this wait, or the retry timer.
  void accept() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](std::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        retry_later();
        return;
      }
      // A few at a time, so that a flood of peers never keeps this thread
      // from the connections' own work for long.
      for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
        const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          admit(fd);
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;  // that peer gave up
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // Out of descriptors (EMFILE, ENFILE) or memory: the peer stays
        // queued; try again shortly rather than spin on a wait that the
        // queued peer keeps ready.
        retry_later();
        return;
      }
      accept();
    });
  }

  void retry_later() {
    retry_.expires_after(std::chrono::milliseconds(50));
    retry_.async_wait([this](std::error_code ec) {
      if (!ec) accept();
    });
  }

  // Takes over an accepted descriptor.
  void admit(int fd) {
    // A peer is accepted once it has begun to send (TCP_DEFER_ACCEPT), and
    // the page sends its whole request at once: seen now, the page's
    // connection is never the one displaced while it waits its turn.
    const bool shows_token = whole_request_bears_token(peek(fd, kPeekBytes), shared_->token);
    auto admission = registry_->admit();
    if (admission.displaced) admission.displaced->displace();
    if (!admission.admitted) {  // closed at once: every connection has shown the token
      ::close(fd);
      return;
    }
    tcp::socket socket(asio::make_strand(io_));
    std::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      registry_->release(admission.id);
      return;
    }
    std::make_shared<Connection>(std::move(socket), shared_, registry_, admission.id)->start(shows_token);
  }

  static constexpr int kAcceptsPerWake = 16;

  std::shared_ptr<const ServerShared> shared_;
  std::shared_ptr<ConnectionRegistry> registry_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::vector<std::thread> threads_;
};

std::size_t connection_cap(std::size_t wanted, std::uint64_t descriptor_limit) {
  constexpr std::size_t kLeast = 4;
  const std::uint64_t share = descriptor_limit / 8;
  return std::max<std::size_t>(kLeast, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, share)));
}

std::string new_asset_token() {
  auto bytes = common::random_bytes(32);
  if (!bytes) throw std::runtime_error("no random source for the asset token");
  return common::base64url_encode(*bytes);
}

AssetServer::AssetServer(std::shared_ptr<const AssetScope> scope, std::string token, AssetServerLimits limits)
    : scope_(std::move(scope)), token_(std::move(token)), limits_(limits) {}

AssetServer::~AssetServer() = default;

std::string AssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string AssetServer::origin_and_token() const { return origin() + "/" + token_; }

std::string AssetServer::url_for(std::string_view absolute_path) const {
  return origin_and_token() + percent_encode_path(absolute_path);
}

bool AssetServer::start() {
  if (runtime_) return port_ > 0;
  runtime_ = std::make_unique<Runtime>(std::make_shared<const ServerShared>(ServerShared{scope_, token_, limits_}));
  port_ = runtime_->listen();
  return port_ > 0;
}

}  // namespace korvinta::platform

#include "platform/webview/asset_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/buffers_iterator.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "common/crypto.hpp"
#include "common/unique_fd.hpp"
#include "platform/webview/asset_table.hpp"
#include "platform/webview/http_head.hpp"

namespace korvinta::platform {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

constexpr std::size_t kChunkBytes = 64 * 1024;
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
};

Answer bodiless(int status, bool close, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Answer{http::format_response_head({status, std::move(headers), 0, close}), {}, 0, 0, close};
}

bool token_matches(std::string_view target, std::string_view prefix) {
  return target.size() >= prefix.size() && CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) == 0;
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
  if (!token_matches(target, prefix)) return bodiless(404, close);
  const auto decoded = percent_decode(target.substr(prefix.size() - 1));
  const auto file = decoded ? shared.scope->resolve(fs::path(*decoded)) : std::nullopt;
  if (!file) return bodiless(404, close);
  common::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return bodiless(403, close);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return bodiless(404, close);
  const auto size = static_cast<std::uint64_t>(info.st_size);

  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", std::string(content_type_for(file->string()))},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", "no-store"},
  };
  const auto plan = http::plan_range(request.single("range"), size);
  Answer answer;
  answer.close = close;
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

// One connection. Every handler runs on the socket's strand, the deadline
// timer's included, so the connection's state needs no lock; each pending
// handler holds the connection alive.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const ServerShared> shared)
      : socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        buffer_(shared->limits.max_head_bytes),
        shared_(std::move(shared)) {}

  void start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->read_head(); });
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
    asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                           [self = shared_from_this()](std::error_code ec, std::size_t n) { self->on_head(ec, n); });
  }

  void on_head(std::error_code ec, std::size_t head_bytes) {
    waiting_for_head_ = false;
    deadline_.cancel();
    if (ec == asio::error::not_found) {  // the head outgrew its cap
      send(bodiless(431, true));
      return;
    }
    if (ec) {
      close();
      return;
    }
    const auto data = buffer_.data();
    const std::string head(asio::buffers_begin(data),
                           asio::buffers_begin(data) + static_cast<std::ptrdiff_t>(head_bytes));
    buffer_.consume(head_bytes);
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
  }

  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::streambuf buffer_;
  std::shared_ptr<const ServerShared> shared_;
  Answer answer_;
  std::vector<char> chunk_;
  bool waiting_for_head_ = false;
  std::uint64_t round_ = 0;
};

}  // namespace

class AssetServer::Runtime {
 public:
  explicit Runtime(std::shared_ptr<const ServerShared> shared)
      : shared_(std::move(shared)), work_(asio::make_work_guard(io_)), acceptor_(io_), retry_(io_) {}

  ~Runtime() {
    io_.stop();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // The port, or 0.
  int listen() {
    std::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return 0;
    const int port = acceptor_.local_endpoint(ec).port();
    if (ec) return 0;
    accept();
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
    return port;
  }

 private:
  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](std::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of file descriptors, say: try again shortly rather than spin.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([this](std::error_code wait_ec) {
          if (!wait_ec) accept();
        });
        return;
      }
      std::make_shared<Connection>(std::move(socket), shared_)->start();
      accept();
    });
  }

  std::shared_ptr<const ServerShared> shared_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::vector<std::thread> threads_;
};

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

// The asset protocol: a small HTTP server on 127.0.0.1 that lets the page's
// image, video and audio elements load local files inside the asset scope.
// The web view's media player plays and seeks loopback HTTP with Range
// answers, which a custom URI scheme cannot give it.
//
// Any local program can connect, so the server gives a peer little to hold:
// it reads nothing but request heads (capped in size, and each due within a
// deadline), refuses every request that announces a body without reading the
// body, and serves only GET and HEAD of files inside the scope under the
// secret token. No number of peers can take the descriptors the rest of the
// application needs: a peer that sends nothing waits in the kernel (it is
// accepted only once it sends, or after about the head deadline), a refused
// request closes its connection, and the open connections are capped. At
// the cap, the oldest connection that has not shown the token (with a whole
// request) makes room for a new one; the page sends its whole request as it
// connects, so its connections are never the ones to go. Connections are
// served asynchronously, so peers that send slowly or read slowly never keep
// the page's own requests waiting. Every socket is close-on-exec, so no
// program the application starts holds the server's port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/webview/asset_scope.hpp"

namespace korvinta::platform {

struct AssetServerLimits {
  // From the moment the server waits for a request until its head has arrived.
  std::chrono::milliseconds head_deadline{5000};
  // The request line and every header line together.
  std::size_t max_head_bytes = 16 * 1024;
  // Open connections at most. The page needs a handful (a media element
  // streams over one or two, and the web view's network layer opens only a
  // few to one host), so 64 leaves ample room; each holds a socket and,
  // while it answers, one file. The server also never takes more than an
  // eighth of the process's descriptor limit (connection_cap), so the rest of
  // the application always finds descriptors free.
  std::size_t max_connections = 64;
};

// The connections a server may hold: `wanted`, but no more than an eighth of
// the soft descriptor limit, and at least 4.
std::size_t connection_cap(std::size_t wanted, std::uint64_t descriptor_limit);

class AssetServer {
 public:
  // `token` is the secret first path segment of every asset URL: without it
  // nothing is served, so no other local program or page can read files here.
  AssetServer(std::shared_ptr<const AssetScope> scope, std::string token, AssetServerLimits limits = {});
  ~AssetServer();
  AssetServer(const AssetServer&) = delete;
  AssetServer& operator=(const AssetServer&) = delete;

  // Binds a port that the kernel picks and starts serving; false on failure.
  bool start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<token>"
  std::string origin_and_token() const;
  std::string origin() const;
  // The asset URL of an absolute path.
  std::string url_for(std::string_view absolute_path) const;

 private:
  class Runtime;
  std::shared_ptr<const AssetScope> scope_;
  std::string token_;
  AssetServerLimits limits_;
  std::unique_ptr<Runtime> runtime_;
  int port_ = 0;
};

// A fresh token: 32 random bytes in URL-safe Base64.
std::string new_asset_token();

}  // namespace korvinta::platform

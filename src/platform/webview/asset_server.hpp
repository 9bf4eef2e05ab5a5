// The asset protocol: a small HTTP server on 127.0.0.1 that lets the page's
// image, video and audio elements load local files inside the asset scope.
// The web view's media player plays and seeks loopback HTTP with Range
// answers, which a custom URI scheme cannot give it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/webview/asset_scope.hpp"

namespace httplib {
class Server;
}

namespace korvinta::platform {

class AssetServer {
 public:
  // `token` is the secret first path segment of every asset URL: without it
  // nothing is served, so no other local program or page can read files here.
  AssetServer(std::shared_ptr<const AssetScope> scope, std::string token);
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
  std::shared_ptr<const AssetScope> scope_;
  std::string token_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A fresh token: 32 random bytes in URL-safe Base64.
std::string new_asset_token();

}  // namespace korvinta::platform

#include "platform/webview/asset_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>

#include <fstream>
#include <stdexcept>

#include "common/crypto.hpp"
#include "platform/webview/asset_table.hpp"

namespace korvinta::platform {
namespace fs = std::filesystem;

std::string new_asset_token() {
  auto bytes = common::random_bytes(32);
  if (!bytes) throw std::runtime_error("no random source for the asset token");
  return common::base64url_encode(*bytes);
}

AssetServer::AssetServer(std::shared_ptr<const AssetScope> scope, std::string token)
    : scope_(std::move(scope)), token_(std::move(token)), server_(std::make_unique<httplib::Server>()) {}

AssetServer::~AssetServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string AssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string AssetServer::origin_and_token() const { return origin() + "/" + token_; }

std::string AssetServer::url_for(std::string_view absolute_path) const {
  return origin_and_token() + percent_encode_path(absolute_path);
}

bool AssetServer::start() {
  auto handler = [scope = scope_, token = token_](const httplib::Request& req, httplib::Response& res) {
    // The raw target: "/<token>/<percent-encoded path>[?query]".
    std::string_view target = req.target;
    target = target.substr(0, target.find_first_of("?#"));
    const std::string prefix = "/" + token + "/";
    const bool token_ok = target.size() >= prefix.size() &&
                          CRYPTO_memcmp(target.data(), prefix.data(), prefix.size()) == 0;
    if (!token_ok) {
      res.status = 404;
      return;
    }
    auto decoded = percent_decode(target.substr(prefix.size() - 1));
    auto file = decoded ? scope->resolve(fs::path(*decoded)) : std::nullopt;
    std::error_code ec;
    const auto size = file ? fs::file_size(*file, ec) : 0;
    if (!file || ec) {
      res.status = 404;
      return;
    }
    auto stream = std::make_shared<std::ifstream>(*file, std::ios::binary);
    if (!*stream) {
      res.status = 403;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Accept-Ranges", "bytes");
    res.set_content_provider(
        static_cast<size_t>(size), std::string(content_type_for(file->string())),
        [stream](size_t offset, size_t length, httplib::DataSink& sink) {
          char buf[64 * 1024];
          stream->clear();
          stream->seekg(static_cast<std::streamoff>(offset));
          size_t left = length;
          while (left > 0) {
            stream->read(buf, static_cast<std::streamsize>(std::min(left, sizeof buf)));
            const auto got = static_cast<size_t>(stream->gcount());
            if (got == 0) return false;
            if (!sink.write(buf, got)) return false;
            left -= got;
          }
          return true;
        });
  };
  server_->Get(R"(/.*)", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  return true;
}

}  // namespace korvinta::platform

#include "platform/webview/asset_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>

namespace korvinta::platform {
namespace {
namespace fs = std::filesystem;

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvinta-assets-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "allowed");
    fs::create_directories(root_ / "other");
    std::ofstream(root_ / "allowed/clip 1.mp4", std::ios::binary) << "0123456789";
    std::ofstream(root_ / "other/secret.txt") << "secret";
    auto scope = std::make_shared<AssetScope>();
    scope->allow_folder(root_ / "allowed");
    server_ = std::make_unique<AssetServer>(scope, "tok");
    ASSERT_TRUE(server_->start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    fs::remove_all(root_);
  }
  std::string path_of(const fs::path& p) { return "/tok" + percent_encode_path(p.string()); }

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
      "/wrong" + file,                                               // another token
      file,                                                          // no token
      path_of(root_ / "other/secret.txt"),                           // outside the scope
      "/tok" + percent_encode_path((root_ / "allowed").string()) + "/%2e%2e/other/secret.txt",  // encoded ".."
      path_of(root_ / "allowed"),                                    // a folder
      "/tok" + percent_encode_path((root_ / "allowed").string()) + "/clip%001.mp4",  // an encoded NUL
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

}  // namespace
}  // namespace korvinta::platform

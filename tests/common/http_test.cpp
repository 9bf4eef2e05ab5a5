#include "common/http.hpp"

#include <gtest/gtest.h>

namespace korvinta::common::http {
namespace {

TEST(HttpStatusLine, StandardPhraseOrTheUnknownMark) {
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(503), "503 Service Unavailable");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST(HttpConfigure, AKnownProxySchemeIsTakenAndTheErrorBufferIsPreferred) {
  auto handle = CurlHandle::create();
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(configure(*handle, {.proxy = "socks5h://127.0.0.1:1080"}).has_value());
  EXPECT_EQ(describe_error(CURLE_COULDNT_CONNECT, "Failed to connect\n"), "Failed to connect");
  EXPECT_EQ(describe_error(CURLE_COULDNT_CONNECT, ""), "Couldn't connect to server");
}

}  // namespace
}  // namespace korvinta::common::http

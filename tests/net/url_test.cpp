#include "net/url.hpp"

#include <gtest/gtest.h>

namespace korvinta::net {
namespace {

TEST(ParseUrl, GivesThePartsAsTheRequestLayerReadsThem) {
  auto url = parse_url("HTTPS://user:secret@Example.COM:8443/a/b?q=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->user, "user");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->ascii_host, "Example.COM");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "top");

  auto bare = parse_url("http://127.1");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->host, "127.0.0.1");
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->user, std::nullopt);
  EXPECT_EQ(bare->serialized, "http://127.0.0.1/");

  // No international name holds U+3000: the host has no ASCII form.
  auto no_ascii_form = parse_url("https://svc\u3000example/");
  ASSERT_TRUE(no_ascii_form.has_value());
  EXPECT_EQ(no_ascii_form->ascii_host, std::nullopt);

  EXPECT_EQ(parse_url("socks5://").error(), UrlError::kNoHost);
  for (const char* refused : {"example.com/watch", "", "http://[::1", "http://h:99999/"}) {
    EXPECT_EQ(parse_url(refused).error(), UrlError::kInvalid) << refused;
  }
}

TEST(IsLoopbackHost, OnlyThisMachinesAddresses) {
  struct Case {
    std::string address;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost:8080/", true},
      {"http://LOCALHOST/", true},
      {"http://127.0.0.1/", true},
      {"http://127.255.255.254/", true},
      {"http://127.1/", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      // A name is not an address, whatever it starts with.
      {"http://127.example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::ffff:10.0.0.1]/", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.address);
    ASSERT_TRUE(url.has_value()) << c.address;
    EXPECT_EQ(is_loopback_host(url->host), c.loopback) << c.address;
  }
  EXPECT_FALSE(is_loopback_host(""));
}

TEST(HasBlankOrControl, RefusesBlanksControlsAndBrokenText) {
  struct Case {
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", false},
      {"https://例子.example/路径", false},
      {"", false},
      {"https://a\u200b.example", false},  // a zero-width space is no blank
      {"https://a.example/x y", true},
      {"https://a.example/\t", true},
      {"https://a.example/\r\nHost: b", true},
      {std::string("https://a.example/\0", 19), true},
      {"https://a.example/\x7f", true},
      {"https://a.example/\u0080", true},
      {"https://a.example/\u0085", true},
      {"https://a.example/\u00a0", true},
      {"https://a.example/\u2028", true},
      {"https://a.example/\u3000", true},
      {"https://a.example/\xff", true},
      {"https://a.example/\xed\xa0\x80", true},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(has_blank_or_control(c.text), c.refused) << c.text;
}

TEST(HasUserInfo, LooksOnlyAtTheAuthority) {
  struct Case {
    std::string text;
    bool user_info;
  };
  const Case cases[] = {
      {"https://user@example.com/", true},
      {"https://user:secret@example.com", true},
      {"https://example.com\\@other.example/", true},
      {"//user@example.com/", true},
      {"https://example.com/a@b", false},
      {"https://example.com?to=a@b", false},
      {"https://example.com#a@b", false},
      {"example.com/a@b", false},
      {"https://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_user_info(c.text), c.user_info) << c.text;
}

}  // namespace
}  // namespace korvinta::net

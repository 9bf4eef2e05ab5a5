#include <gtest/gtest.h>

#include "net/proxy.hpp"
#include "platform/system_proxy.hpp"
#include "support/fake_programs.hpp"

namespace korvinta::net {
namespace {

TEST(NormalizeProxy, AcceptsAndRefusesAsTheRulesSay) {
  struct Case {
    std::string text;
    std::string expected;  // the proxy, or the error text
  };
  const std::string invalid = "代理地址无效";
  const std::string unparsable = "代理地址无效，例如 http://127.0.0.1:7890 或 socks5://127.0.0.1:10808";
  const std::string scheme = "代理只支持 http、https 或 socks5，例如 http://127.0.0.1:7890";
  const std::string host_part = "http://" + std::string(291, 'a') + ":1";  // 300 bytes in all
  const Case cases[] = {
      {"  127.0.0.1:7890  ", "http://127.0.0.1:7890"},
      {"socks5://127.0.0.1:10808", "socks5://127.0.0.1:10808"},
      {"HTTP://127.0.0.1:7890", "HTTP://127.0.0.1:7890"},
      {"socks5h://proxy.local", "socks5h://proxy.local"},
      {"socks4://127.0.0.1:1080", "socks4://127.0.0.1:1080"},
      {"https://user:pass@127.0.0.1:7890", "https://user:pass@127.0.0.1:7890"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"\u3000http://127.0.0.1:7890\t", "http://127.0.0.1:7890"},
      {host_part, host_part},
      {host_part + "0", invalid},
      {"", "请填写代理地址"},
      {" \u3000 ", "请填写代理地址"},
      {"http://127.0.0.1 :7890", invalid},
      {"http://127.0.0.1:7890\u00a0x", invalid},
      {"http://127.0.0.1\x7f", invalid},
      {"http://127.0.0.1\u0085:1", invalid},
      {"http://127.0.0.1\u0085", "http://127.0.0.1"},  // trimmed away at the end
      {"ftp://127.0.0.1:21", scheme},
      {"socks4a://127.0.0.1:1080", scheme},
      {"http://127.0.0.1:99999", unparsable},
      {"http://", unparsable},
      {"http://[::1", unparsable},
      {"socks5://", "代理地址缺少主机"},
  };
  for (const auto& c : cases) {
    auto result = normalize_proxy(c.text);
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.text;
  }
}

TEST(OptionalProxy, BlankMeansNoneAndOtherTextsMustBeProxies) {
  EXPECT_EQ(optional_proxy(" \t").value(), std::nullopt);
  EXPECT_EQ(optional_proxy(" 127.0.0.1:7890 ").value(), std::optional<std::string>("http://127.0.0.1:7890"));
  const auto refused = optional_proxy("ftp://host:21");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("代理只支持 ")) << refused.error();
}

TEST(ProxyDisplayAddress, HostAndPortOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1", "127.0.0.1:80"},
      {"https://127.0.0.1", "127.0.0.1:443"},
      {"socks5://127.0.0.1", "127.0.0.1"},
      {"socks5h://127.0.0.1:1080", "127.0.0.1:1080"},
      {"http://[::1]:8080", "[::1]:8080"},
      {"http://user:secret@127.0.0.1:7890", "127.0.0.1:7890"},
      {"HTTP://LocalHost:7890/", "localhost:7890"},
      {"socks5://MyProxy:1080", "MyProxy:1080"},
      {"not a url", "代理"},
      {"", "代理"},
  };
  for (const auto& [text, display] : cases) EXPECT_EQ(proxy_display_address(text), display) << text;
}

TEST(ProxyFailureMessage, ThePasswordNeverShows) {
  EXPECT_EQ(proxy_failure_message("http://u:secret@10.0.0.1:8080",
                                  "Could not resolve proxy: http://u:secret@10.0.0.1:8080 (twice: "
                                  "http://u:secret@10.0.0.1:8080)"),
            "代理连接失败：Could not resolve proxy: 10.0.0.1:8080 (twice: 10.0.0.1:8080)");
}

TEST(SystemProxy, EnvironmentFirstThenTheDesktop) {
  using platform::DesktopProxySettings;
  const DesktopProxySettings manual{"manual", {"127.0.0.1", 7891}, {"127.0.0.1", 7890}, {"127.0.0.1", 1080}};
  const DesktopProxySettings socks_only{"none", {}, {}, {"127.0.0.1", 1080}};
  const DesktopProxySettings http_only{"auto", {}, {"::1", 7890}, {}};
  const DesktopProxySettings empty{"manual", {}, {}, {}};
  struct Case {
    std::optional<std::string> env;
    std::optional<DesktopProxySettings> desktop;
    std::optional<std::string> proxy;
    bool enabled;
  };
  const Case cases[] = {
      {" 127.0.0.1:3128 ", manual, "http://127.0.0.1:3128", true},  // the environment wins, always enabled
      {"ftp://127.0.0.1:21", manual, "http://127.0.0.1:7891", true},
      {std::nullopt, socks_only, "socks5://127.0.0.1:1080", false},
      {std::nullopt, http_only, "http://[::1]:7890", false},
      {std::nullopt, empty, std::nullopt, true},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const SystemProxy got = system_proxy_from(c.env, c.desktop);
    EXPECT_EQ(got.proxy, c.proxy) << c.env.value_or("-");
    EXPECT_EQ(got.enabled, c.enabled) << c.env.value_or("-");
  }
}

TEST(SystemProxy, TheFirstNonBlankVariableDecides) {
  testing::FakeEnv env;
  env.vars = {{"HTTPS_PROXY", "  "}, {"https_proxy", "socks4a://x:1"}, {"HTTP_PROXY", "http://127.0.0.1:7890"}};
  EXPECT_EQ(platform::environment_proxy(env.reader()), "socks4a://x:1");
  // A refused first value leaves the decision to the desktop.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  EXPECT_EQ(detect_system_proxy(env.reader()).proxy, std::nullopt);
  env.vars = {{"all_proxy", "socks5h://127.0.0.1:1080"}, {"http_proxy", "http://127.0.0.1:7890"}};
  const SystemProxy got = detect_system_proxy(env.reader());
  EXPECT_EQ(got.proxy, "socks5h://127.0.0.1:1080");
  EXPECT_TRUE(got.enabled);
}

}  // namespace
}  // namespace korvinta::net

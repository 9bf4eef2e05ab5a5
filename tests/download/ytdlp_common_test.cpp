#include "download/ytdlp_common.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/build_settings_values.hpp"
#include "download/settings.hpp"

namespace korvinta::download {
namespace {

const SiteHosts& site() {
  static const SiteHosts hosts = make_site_hosts(build::kSiteHosts, settings::kSiteShortLinkHosts, "");
  return hosts;
}

struct LinkCase {
  std::string link;
  std::string expected;  // the address handed to yt-dlp, or the error text
  bool ok;
};

TEST(ValidateYoutubeUrl, AcceptsVideoLinksAndAnswersTheCheckedAddress) {
  const std::vector<LinkCase> cases = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"  \"<https://youtu.be/dQw4w9WgXcQ>\"\u3000", "https://youtu.be/dQw4w9WgXcQ", true},
      {"'https://youtube.com/watch?v=dQw4w9WgXcQ'", "https://youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123",
       "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL123", true},
      {"https://www.www.youtube.com/watch?v=dQw4w9WgXcQ", "https://www.www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://m.youtube.com/shorts/dQw4w9WgXcQ", "https://m.youtube.com/shorts/dQw4w9WgXcQ", true},
      {"https://music.youtube.com/watch?v=dQw4w9WgXcQ", "https://music.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ",
       true},
      {"https://youtube.com/live/dQw4w9WgXcQ?feature=share", "https://youtube.com/live/dQw4w9WgXcQ?feature=share",
       true},
      {"http://youtube.com/v/dQw4w9WgXcQ", "http://youtube.com/v/dQw4w9WgXcQ", true},
      {"HTTPS://WWW.YouTube.COM/watch?v=dQw4w9WgXcQ", "https://WWW.YouTube.COM/watch?v=dQw4w9WgXcQ", true},
      // An empty "v" falls back to the path; only the first "v" is looked at.
      {"https://youtube.com/shorts/dQw4w9WgXcQ?v=", "https://youtube.com/shorts/dQw4w9WgXcQ?v=", true},
      {"https://youtube.com/watch?v=dQw4w9WgXcQ&v=bad", "https://youtube.com/watch?v=dQw4w9WgXcQ&v=bad", true},
      // The query is form-decoded: %XX escapes and "+".
      {"https://youtube.com/watch?%76=dQw4w9WgXc%51", "https://youtube.com/watch?%76=dQw4w9WgXc%51", true},
      // A short link takes its id from the path even with a "v" pair.
      {"https://youtu.be/dQw4w9WgXcQ?v=xxxxxxxxxxxxxxx", "https://youtu.be/dQw4w9WgXcQ?v=xxxxxxxxxxxxxxx", true},
      // The parser's form is what yt-dlp gets: an escaped host is spelled out.
      {"https://%79outube.com/watch?v=dQw4w9WgXcQ", "https://youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"http:///youtube.com/watch?v=dQw4w9WgXcQ", "http://youtube.com/watch?v=dQw4w9WgXcQ", true},
  };
  for (const LinkCase& c : cases) {
    const auto result = validate_youtube_url(c.link, site());
    ASSERT_TRUE(result.has_value()) << c.link << " → " << result.error();
    EXPECT_EQ(*result, c.expected) << c.link;
  }
}

TEST(ValidateYoutubeUrl, RefusesWithTheTextOfTheFirstFailingStep) {
  const std::string full = "请输入完整的 YouTube 链接";
  const std::string http = "请输入 http 或 https 链接";
  const std::string site_text = "请输入 YouTube 视频链接";
  const std::string no_video = "请输入具体视频链接，而不是频道或播放列表主页";
  const std::string bad_id = "无法识别视频编号";
  const std::vector<LinkCase> cases = {
      {"", full, false},
      {"  \"'<>'\"  ", full, false},
      {"youtube.com/watch?v=dQw4w9WgXcQ", full, false},
      {"not a link", full, false},
      {"ftp://youtube.com/watch?v=dQw4w9WgXcQ", http, false},
      {"mailto:someone@example.com", http, false},
      {"javascript:alert(1)", http, false},
      {"https://vimeo.com/watch?v=dQw4w9WgXcQ", site_text, false},
      {"https://gaming.youtube.com/watch?v=dQw4w9WgXcQ", site_text, false},
      {"https://youtube.com./watch?v=dQw4w9WgXcQ", site_text, false},
      {"https://youtube.com.evil.example/watch?v=dQw4w9WgXcQ", site_text, false},
      {"https://www.youtube.com/watch", no_video, false},
      {"https://www.youtube.com/watch?v=", no_video, false},
      {"https://www.youtube.com/playlist?list=PL123", no_video, false},
      {"https://www.youtube.com/@channel", no_video, false},
      {"https://www.youtube.com/channel/UC123", no_video, false},
      {"https://www.youtube.com/shorts/", no_video, false},
      {"https://youtu.be/", no_video, false},
      {"https://youtube.com/watch?vv=dQw4w9WgXcQ", no_video, false},
      {"https://youtube.com/watch?v=dQw4w9WgXc", bad_id, false},
      {"https://youtube.com/watch?v=dQw4w9WgXcQQ", bad_id, false},
      {"https://youtube.com/watch?v=dQw4w9.gXcQ", bad_id, false},
      {"https://youtu.be/dQw4w9WgXc%51", bad_id, false},
      {"https://youtube.com/watch?v=&v=dQw4w9WgXcQ", no_video, false},
  };
  for (const LinkCase& c : cases) {
    const auto result = validate_youtube_url(c.link, site());
    ASSERT_FALSE(result.has_value()) << c.link << " → " << *result;
    EXPECT_EQ(result.error(), c.expected) << c.link;
  }
}

// Links that other URL parsers (Python's, which yt-dlp uses) read with a
// different host never get through.
TEST(ValidateYoutubeUrl, RefusesLinksWhoseHostOtherParsersReadDifferently) {
  for (const char* link : {
           "https://youtube.com\\@evil.example/watch?v=dQw4w9WgXcQ",
           "https://youtube.com\\watch?v=dQw4w9WgXcQ",
           "https://evil.example\\@youtube.com/watch?v=dQw4w9WgXcQ",
           "https://evil.example@youtube.com/watch?v=dQw4w9WgXcQ",
           "https://user:pass@youtube.com/watch?v=dQw4w9WgXcQ",
           "https://:@youtube.com/watch?v=dQw4w9WgXcQ",
       }) {
    const auto result = validate_youtube_url(link, site());
    ASSERT_FALSE(result.has_value()) << link << " → " << *result;
    EXPECT_EQ(result.error(), "请输入完整的 YouTube 链接") << link;
  }
}

TEST(ValidateYoutubeUrl, TabsAndLineBreaksInsideAreDroppedAsBrowsersDo) {
  const auto result = validate_youtube_url("https://you\ttube.com/watch?v=dQw4w\n9WgXcQ", site());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "https://youtube.com/watch?v=dQw4w9WgXcQ");
}

TEST(SiteHosts, ConfiguredListsAreNormalisedAndTestHostsAreVideoPageHosts) {
  const SiteHosts hosts = make_site_hosts(" YouTube.com, www.youtube.com ,,youtu.be", "youtu.be", "127.0.0.1");
  EXPECT_THAT(hosts.short_link, ::testing::ElementsAre("youtu.be"));
  EXPECT_THAT(hosts.video_pages, ::testing::ElementsAre("youtube.com", "127.0.0.1"));
  const auto loopback = validate_youtube_url("http://127.0.0.1:4321/watch?v=abcdefghijk", hosts);
  ASSERT_TRUE(loopback.has_value()) << loopback.error();
  EXPECT_EQ(*loopback, "http://127.0.0.1:4321/watch?v=abcdefghijk");
}

TEST(ExplainYtdlpError, FirstMatchingRuleGivesTheOnlyHint) {
  const std::string bot = "YouTube 要求验证身份，下载被拦住了。可以稍后重试，或把 yt-dlp 更新到最新版本后再试。";
  const std::string unavailable = "这个视频无法下载，可能是私密、已删除，或在当前地区不可用。";
  const std::string missing = "这个链接打不开：网页不存在或已被删除。请检查链接是否完整、正确。";
  const std::string network =
      "连不上 YouTube。yt-dlp 默认直连，不会跟着浏览器走代理。请在「代理」里填写地址，例如 http://127.0.0.1:7890 或 "
      "socks5://127.0.0.1:10808，并确认代理软件已经打开。";
  const std::string proxy =
      "代理连不上。请确认代理软件已打开，地址和端口正确。HTTP 代理写成 http://127.0.0.1:端口，SOCKS 代理写成 "
      "socks5://127.0.0.1:端口。";
  const std::string other = "yt-dlp 没能完成这一步，它给出的原因见详细信息。";
  // yt-dlp's report line for an extractor error, as it writes it.
  const auto report = [](std::string_view what) {
    return fmt::format(
        "ERROR: [generic] None: {}; please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling "
        "out the appropriate issue template. Confirm you are on the latest version using  yt-dlp -U",
        what);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ERROR: Sign in to confirm your age", bot},
      {"ERROR: confirm you\u2019re not a bot", bot},
      {"ERROR: confirm you're not a bot", bot},
      {"ERROR: [youtube] x: Private video. Sign in to confirm your age", bot},  // rule 1 comes first
      {"ERROR: [youtube] x: Private video; read timed out", unavailable},
      {"ERROR: Video unavailable", unavailable},
      {"ERROR: [youtube] x: Video unavailable; HTTP Error 404: Not Found", unavailable},
      {report("Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: 'Not Found'>)"),
       missing},
      {report("Unable to download webpage: HTTP Error 410: Gone (caused by <HTTPError 410: 'Gone'>)"), missing},
      {"ERROR: [youtube] x: Unable to download API page: HTTP Error 404: Not Found", missing},
      // The page answered, so a proxy word in the same text does not make it a proxy fault.
      {"WARNING: SOCKS proxy slow\nERROR: [generic] x: Unable to download webpage: HTTP Error 404: Not Found", missing},
      {"ERROR: unable to download video data: HTTP Error 404: Not Found", other},
      {"ERROR: Unable to download video subtitles for 'en': HTTP Error 404: Not Found", other},
      // A media fragment's failure behind a page that opened, and a failure a
      // warning reports but that did not stop the run, say nothing of the link.
      {"ERROR: \r[download] Got error: HTTP Error 404: Not Found. Giving up after 10 retries", other},
      {"WARNING: [youtube] x: Failed to download MPD manifest: HTTP Error 404: Not Found\n"
       "ERROR: [youtube] x: Requested format is not available",
       other},
      {"WARNING: [youtube] x: Failed to download MPD manifest: HTTP Error 404: Not Found\n"
       "ERROR: [youtube] x: Unable to download webpage: <urlopen error timed out>",
       network},
      {"ERROR: unable to download video data: <urlopen error timed out>", network},
      {report("Unable to download webpage: HTTP Error 403: Forbidden (caused by <HTTPError 403: 'Forbidden'>)"), other},
      {"ERROR: HTTPSConnectionPool(host='www.youtube.com')", network},
      {"ERROR: <urlopen error [Errno 101] Network is unreachable>", network},
      {"ERROR: Connection refused; timed out", network},
      {"ERROR: ProxyError", proxy},
      {"ERROR: Unable to connect to proxy", proxy},
      {"ERROR: [Errno 111] Connection refused", proxy},
      {"ERROR: SOCKS5 handshake failed", proxy},
      {"ERROR: private video", other},
      {"socks refused", other},
      {"ERROR: [generic] x: Unsupported URL: http://127.0.0.1/page", other},
      {"Traceback (most recent call last):\nKeyError: 'id'", other},
      {"ERROR: unable to open for writing: [Errno 13] 权限不够: '/视频/a.mp4'", other},
  };
  // The hint is the text; yt-dlp's own lines that say why are the detail,
  // never part of it: its "ERROR:" lines, else the lines that say an error.
  for (const auto& [error, hint] : cases) {
    const common::Failure failure = explain_ytdlp_error(error);
    EXPECT_EQ(failure.message, hint) << error;
    EXPECT_FALSE(failure.detail.empty()) << error;
    for (std::size_t at = error.find("ERROR:"); at != std::string::npos; at = error.find("ERROR:", at + 1)) {
      const std::string line = error.substr(at, error.find('\n', at) - at);
      EXPECT_NE(failure.detail.find(line), std::string::npos) << error << " → " << failure.detail;
    }
    EXPECT_EQ(failure.detail.find("WARNING:"), std::string::npos) << failure.detail;
  }
  // Our own texts are Chinese already: cancelled, could not start, a bare exit code.
  for (const char* unchanged : {"已取消", "无法启动命令：No such file or directory", "命令失败（退出码 1）", ""}) {
    EXPECT_EQ(explain_ytdlp_error(unchanged), common::Failure(unchanged));
  }
}

TEST(YtdlpCommonArgs, TailAndEnvironment) {
  process::Command command{.program = "/usr/bin/yt-dlp", .args = {"URL"}};
  add_ytdlp_common_args(command, std::nullopt);
  EXPECT_THAT(command.args, ::testing::ElementsAre("URL", "--ignore-config", "--socket-timeout", "30"));
  using Env = std::pair<std::string, std::optional<std::string>>;
  EXPECT_THAT(command.env, ::testing::ElementsAre(Env{"PYTHONUNBUFFERED", "1"}, Env{"PYTHONUTF8", "1"}));

  process::Command with_proxy{.program = "/usr/bin/yt-dlp", .args = {"URL"}};
  add_ytdlp_common_args(with_proxy, "socks5://127.0.0.1:1080");
  EXPECT_THAT(with_proxy.args, ::testing::ElementsAre("URL", "--ignore-config", "--socket-timeout", "30", "--proxy",
                                                      "socks5://127.0.0.1:1080"));
}

TEST(YtdlpFolders, NamesThatYtdlpWouldRewriteAreFound) {
  for (const char* kept :
       {"/home/u/Videos/Korvinta", "/home/u/视频/50% off", "/home/u/.local/a b", "/", "/a/./b/../c"}) {
    EXPECT_FALSE(ytdlp_rewrites_folder(kept)) << kept;
  }
  for (const char* rewritten : {"/home/u/we:ird", "/home/u/what?", "/a/b*c/d", "/a/x|y", "/a/<b>", "/a/\"q\"",
                                "/a/b\\c", "/a/dots./b", "/a/space /b", "/a/ideographic\u3000/b", "/a/tab\t"}) {
    EXPECT_TRUE(ytdlp_rewrites_folder(rewritten)) << rewritten;
  }
}

TEST(YtdlpCommonArgs, ProxyPrefixAndTemplates) {
  EXPECT_EQ(prefix_proxy_message("127.0.0.1:7890", "正在下载视频…"), "通过代理 127.0.0.1:7890，正在下载视频…");
  EXPECT_EQ(prefix_proxy_message(std::nullopt, "正在下载视频…"), "正在下载视频…");
  EXPECT_EQ(join_output_template("/home/u/100% done", "%(id)s.%(ext)s"), "/home/u/100%% done/%(id)s.%(ext)s");
  EXPECT_EQ(join_output_template("/", "%(id)s"), "/%(id)s");
  EXPECT_EQ(ffmpeg_location("/opt/ff/bin/ffmpeg"), "/opt/ff/bin");
  EXPECT_EQ(ffmpeg_location("ffmpeg"), "ffmpeg");
  EXPECT_EQ(ffmpeg_location("/ffmpeg"), "/");
}

}  // namespace
}  // namespace korvinta::download

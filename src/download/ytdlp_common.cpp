#include "download/ytdlp_common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/build_settings.hpp"
#include "common/build_settings_values.hpp"
#include "common/lines.hpp"
#include "common/percent.hpp"
#include "common/text.hpp"
#include "download/settings.hpp"
#include "net/url.hpp"

namespace korvinta::download {
namespace {

constexpr std::string_view kNeedFullLink = "请输入完整的 YouTube 链接";
constexpr std::string_view kNeedHttp = "请输入 http 或 https 链接";
constexpr std::string_view kNoHost = "无法识别链接里的网站";
constexpr std::string_view kNotSite = "请输入 YouTube 视频链接";
constexpr std::string_view kNoVideo = "请输入具体视频链接，而不是频道或播放列表主页";
constexpr std::string_view kBadId = "无法识别视频编号";
constexpr std::string_view kNoPlaylist = "不是播放列表链接";
constexpr std::string_view kYtdlpFailedHint = "yt-dlp 没能完成这一步，上面是它给出的原因。";

std::string_view strip_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

std::vector<std::string> split_hosts(std::string_view list) {
  std::vector<std::string> hosts;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = common::trim_unicode(list.substr(0, comma));
    if (!entry.empty()) hosts.emplace_back(strip_www(common::ascii_lower(entry)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return hosts;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme written at the start of the text ("https" of "https://…"), or
// none when the text does not begin with one.
std::optional<std::string> leading_scheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
  }
  return common::ascii_lower(text.substr(0, colon));
}

// What the URL parser reads: surrounding ASCII blanks and controls dropped and
// tabs and line breaks removed everywhere, as browsers do.
std::string url_parser_input(std::string_view cleaned) {
  while (!cleaned.empty() && static_cast<unsigned char>(cleaned.front()) <= 0x20) cleaned.remove_prefix(1);
  while (!cleaned.empty() && static_cast<unsigned char>(cleaned.back()) <= 0x20) cleaned.remove_suffix(1);
  std::string input;
  input.reserve(cleaned.size());
  for (char c : cleaned) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  return input;
}

// The value of the first query pair named exactly `wanted`, or none.
std::optional<std::string> first_query_value(std::string_view query, std::string_view wanted) {
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      const std::string name = common::form_decode(pair.substr(0, eq));
      if (name == wanted)
        return eq == std::string_view::npos ? std::string() : common::form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// The path's segments ("/a/b" gives a, b; "/" gives one empty segment).
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool is_video_id(std::string_view candidate) {
  if (candidate.size() != 11) return false;
  return std::all_of(candidate.begin(), candidate.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_quote_or_bracket(char c) { return c == '"' || c == '\'' || c == '<' || c == '>'; }

// The lines of yt-dlp's fatal reports ("ERROR: …") in a failure's text.
std::string ytdlp_error_lines(std::string_view text) {
  std::string out;
  for (const std::string_view line : common::lines(text)) {
    if (line.starts_with("ERROR:")) {
      out.append(line);
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace

SiteHosts make_site_hosts(std::string_view all_hosts, std::string_view short_link_hosts,
                          std::string_view extra_video_page_hosts) {
  SiteHosts hosts;
  const std::vector<std::string> short_link = split_hosts(short_link_hosts);
  std::vector<std::string> all = split_hosts(all_hosts);
  for (std::string& host : split_hosts(extra_video_page_hosts)) all.push_back(std::move(host));
  for (std::string& host : all) {
    std::vector<std::string>& kind = contains(short_link, host) ? hosts.short_link : hosts.video_pages;
    if (!contains(kind, host)) kind.push_back(std::move(host));
  }
  return hosts;
}

const SiteHosts& configured_site_hosts() {
  static const SiteHosts hosts = make_site_hosts(build::kSiteHosts, settings::kSiteShortLinkHosts,
                                                 common::build_setting("", "KORVINTA_TEST_SITE_HOSTS"));
  return hosts;
}

namespace {

// A pasted link parsed and checked as far as any link of the site is: one
// http(s) address without user info or backslashes on one of the site's
// hosts. Answers it with whether the host is a short-link one.
struct SiteLink {
  net::UrlParts url;
  bool short_link = false;
};

std::expected<SiteLink, std::string> check_site_link(std::string_view link, const SiteHosts& hosts) {
  std::string_view cleaned = common::trim_unicode(link);
  while (!cleaned.empty() && is_quote_or_bracket(cleaned.front())) cleaned.remove_prefix(1);
  while (!cleaned.empty() && is_quote_or_bracket(cleaned.back())) cleaned.remove_suffix(1);

  const std::string input = url_parser_input(cleaned);
  if (input.empty()) return std::unexpected(std::string(kNeedFullLink));
  // A text with a scheme of its own is a URL of that scheme, whatever follows.
  if (const auto scheme = leading_scheme(input); scheme && *scheme != "http" && *scheme != "https") {
    return std::unexpected(std::string(kNeedHttp));
  }
  // Other URL parsers (yt-dlp's among them) read the host of such links
  // differently: "https://site\@other/" is "site" to one and "other" to another.
  if (input.find('\\') != std::string::npos || net::has_user_info(input)) {
    return std::unexpected(std::string(kNeedFullLink));
  }

  auto url = net::parse_url(input);
  if (!url) return std::unexpected(std::string(kNeedFullLink));
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected(std::string(kNeedHttp));
  if (url->user || url->password) return std::unexpected(std::string(kNeedFullLink));
  if (url->host.empty()) return std::unexpected(std::string(kNoHost));

  const std::string_view site_host = strip_www(url->host);
  const bool short_link = contains(hosts.short_link, site_host);
  if (!short_link && !contains(hosts.video_pages, site_host)) return std::unexpected(std::string(kNotSite));
  return SiteLink{std::move(*url), short_link};
}

}  // namespace

std::expected<std::string, std::string> validate_youtube_url(std::string_view link, const SiteHosts& hosts) {
  auto checked = check_site_link(link, hosts);
  if (!checked) return std::unexpected(std::move(checked.error()));
  net::UrlParts& url = checked->url;

  const std::vector<std::string_view> segments = path_segments(url.path);
  std::optional<std::string> candidate;
  if (checked->short_link) {
    if (!segments.front().empty()) candidate = std::string(segments.front());
  } else {
    if (url.query) {
      if (auto v = first_query_value(*url.query, "v"); v && !v->empty()) candidate = std::move(*v);
    }
    if (!candidate && segments.size() >= 2 && !segments[1].empty()) {
      const std::string_view first = segments.front();
      if (first == "v" || first == "live" || first == "embed" || first == "shorts")
        candidate = std::string(segments[1]);
    }
  }
  if (!candidate) return std::unexpected(std::string(kNoVideo));
  if (!is_video_id(*candidate)) return std::unexpected(std::string(kBadId));

  return std::move(url.serialized);
}

std::expected<std::string, std::string> validate_youtube_url(std::string_view link) {
  return validate_youtube_url(link, configured_site_hosts());
}

std::expected<std::string, std::string> validate_playlist_url(std::string_view link, const SiteHosts& hosts) {
  auto checked = check_site_link(link, hosts);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const net::UrlParts& url = checked->url;
  const auto list = url.query ? first_query_value(*url.query, "list") : std::nullopt;
  if (checked->short_link || url.path != "/playlist" || !list || list->empty()) {
    return std::unexpected(std::string(kNoPlaylist));
  }
  return url.serialized;
}

void add_ytdlp_common_args(process::Command& command, const std::optional<std::string>& proxy) {
  // yt-dlp otherwise reads "yt-dlp.conf" from its working folder, the output
  // folder the user picked, where a downloaded file of that name could hold
  // "--exec" and run any command; and the user's and the system's
  // configuration, which could change where and what it writes.
  command.args.emplace_back("--ignore-config");
  command.args.emplace_back("--socket-timeout");
  command.args.emplace_back("30");
  if (proxy) {
    command.args.emplace_back("--proxy");
    command.args.push_back(*proxy);
  }
  command.env.emplace_back("PYTHONUNBUFFERED", "1");
  command.env.emplace_back("PYTHONUTF8", "1");
}

std::string explain_ytdlp_error(std::string_view error) { return explain_ytdlp_error_owned(std::string(error)); }

std::string explain_ytdlp_error_owned(std::string&& error) {
  // The first rule whose phrases occur and whose exceptions do not gives the
  // hint, so a rule for a narrower cause stands before a broader one.
  struct Rule {
    std::vector<std::string_view> phrases;
    std::vector<std::string_view> unless;
    std::string_view hint;
    // Looks at yt-dlp's "ERROR:" lines alone: a warning names a failure that
    // did not stop the run, so it says nothing about why the run stopped.
    bool error_lines_only = false;
  };
  static const std::array<Rule, 5> rules = {{
      {{"Sign in to confirm", "not a bot", "confirm you\u2019re not a bot", "confirm you're not a bot"},
       {},
       "YouTube 要求验证身份，下载被拦住了。可以稍后重试，或把 yt-dlp 更新到最新版本后再试。"},
      {{"Video unavailable", "Private video"}, {}, "这个视频无法下载，可能是私密、已删除，或在当前地区不可用。"},
      // The site answered, so this stands before the network and proxy rules;
      // a missing video stream, media fragment ("Got error:" is the fragment
      // downloader's retry report) or caption file behind a page that opened
      // is not a wrong link.
      {{"HTTP Error 404", "HTTP Error 410"},
       {"unable to download video data", "Unable to download video subtitles", "Got error:"},
       "这个链接打不开：网页不存在或已被删除。请检查链接是否完整、正确。",
       true},
      {{"timed out", "HTTPSConnectionPool", "Network is unreachable"},
       {},
       "连不上 YouTube。yt-dlp 默认直连，不会跟着浏览器走代理。请在「代理」里填写地址，例如 http://127.0.0.1:7890 或 "
       "socks5://127.0.0.1:10808，并确认代理软件已经打开。"},
      {{"Unable to connect to proxy", "ProxyError", "Connection refused", "SOCKS"},
       {},
       "代理连不上。请确认代理软件已打开，地址和端口正确。HTTP 代理写成 http://127.0.0.1:端口，SOCKS 代理写成 "
       "socks5://127.0.0.1:端口。"},
  }};
  const std::string error_lines = ytdlp_error_lines(error);
  const auto occurs = [](std::string_view text, const std::vector<std::string_view>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
  };
  std::string_view hint;
  for (const Rule& rule : rules) {
    const std::string_view text = rule.error_lines_only ? std::string_view(error_lines) : std::string_view(error);
    if (occurs(text, rule.phrases) && !occurs(text, rule.unless)) {
      hint = rule.hint;
      break;
    }
  }
  // yt-dlp's own lines begin in ASCII ("ERROR:", "WARNING:", "[youtube]",
  // a traceback); the runner's texts (cancelled, could not start, a bare exit
  // code) are ours, in Chinese, and need no word about yt-dlp.
  if (hint.empty() && !error.empty() && static_cast<unsigned char>(error.front()) < 0x80) hint = kYtdlpFailedHint;
  if (hint.empty()) return std::move(error);
  error += "\n\n";
  error += hint;
  return std::move(error);
}

std::optional<std::string> clean_quoted_path(std::string_view text) {
  text = common::trim_unicode(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = common::trim_unicode(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string escape_output_template(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

std::string join_output_template(std::string_view absolute_folder, std::string_view name_template) {
  std::string out = escape_output_template(absolute_folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name_template;
  return out;
}

bool ytdlp_rewrites_folder(std::string_view absolute_folder) {
  const std::string normal = std::filesystem::path(absolute_folder).lexically_normal().string();
  std::string_view rest = normal;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.find_first_of("<>:\"|\\?*") != std::string_view::npos) return true;
    if (!name.empty() && name != "." && name != ".." &&
        (name.back() == '.' || common::trim_unicode(name).size() != name.size())) {
      return true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

std::string ffmpeg_location(std::string_view ffmpeg_path) {
  const std::filesystem::path parent = std::filesystem::path(ffmpeg_path).parent_path();
  return parent.empty() ? std::string(ffmpeg_path) : parent.string();
}

std::string prefix_proxy_message(const std::optional<std::string>& display_address, std::string_view message) {
  if (!display_address) return std::string(message);
  return fmt::format("通过代理 {}，{}", *display_address, message);
}

}  // namespace korvinta::download

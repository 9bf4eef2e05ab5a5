// What every yt-dlp job shares: the link check, the common tail of the command
// line, the failure hints and the proxy note of the first progress message.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/runner.hpp"

namespace korvinta::download {

// One progress report that a line handler asks for (the job's phase is added
// by the caller).
struct ProgressUpdate {
  std::optional<double> percent;
  std::string message;
  bool operator==(const ProgressUpdate&) const = default;
};

// The accepted hosts of the video site, lower-case and without leading "www."
// labels.
struct SiteHosts {
  std::vector<std::string> short_link;   // the id is the first path segment
  std::vector<std::string> video_pages;  // the id is the query's "v", else /v/, /live/, /embed/, /shorts/
};

// The hosts of the build settings; a test build adds the hosts of
// KORVINTA_TEST_SITE_HOSTS as video-page hosts (e.g. "127.0.0.1").
const SiteHosts& configured_site_hosts();

// Builds the host lists from comma-separated texts; blank entries are skipped.
SiteHosts make_site_hosts(std::string_view all_hosts, std::string_view short_link_hosts,
                          std::string_view extra_video_page_hosts);

// Checks a pasted link and answers the address to hand to yt-dlp: the URL
// parser's serialisation of the cleaned link, so the host that was checked is
// the host yt-dlp fetches. Backslashes and user info are refused outright,
// since other URL parsers read the host of such links differently.
std::expected<std::string, std::string> validate_youtube_url(std::string_view link, const SiteHosts& hosts);
std::expected<std::string, std::string> validate_youtube_url(std::string_view link);

// Checks a pasted playlist link as validate_youtube_url checks a video's: on
// one of the video-page hosts, the path "/playlist" with a "list" in its
// query ("watch?v=…&list=…" is that video's link). Answers the address to
// hand to yt-dlp, or "不是播放列表链接" (or the link check's text).
std::expected<std::string, std::string> validate_playlist_url(std::string_view link, const SiteHosts& hosts);

// Appends the common tail ("--ignore-config", "--socket-timeout 30", the proxy) and the
// environment that makes yt-dlp write UTF-8 without buffering.
void add_ytdlp_common_args(process::Command& command, const std::optional<std::string>& proxy);

// yt-dlp's error text with a blank line and a Chinese hint appended: the
// known cause it shows, else a line saying that the text above is yt-dlp's
// reason. A text of our own (already Chinese) gets no such line.
std::string explain_ytdlp_error(std::string_view error);
std::string explain_ytdlp_error_owned(std::string&& error);

// "通过代理 {host:port}，{message}" with a proxy, else the message unchanged
// (defined beside the jobs, which know the proxy's display address).
std::string add_proxy_prefix(const std::optional<std::string>& proxy, std::string_view message);
// The same, given the proxy's display address.
std::string prefix_proxy_message(const std::optional<std::string>& display_address, std::string_view message);

// Escapes "%" so a literal path can be part of a yt-dlp output template.
std::string escape_output_template(std::string_view literal);

// A folder joined with a yt-dlp output template: the folder made absolute and
// escaped, then one separator and the template.
std::string join_output_template(std::string_view absolute_folder, std::string_view name_template);

// True when yt-dlp, told to make Windows-safe file names, would rewrite a
// folder name of this absolute path (a name holding < > : " | \ ? * or
// ending in white space or "."), and so write somewhere else.
bool ytdlp_rewrites_folder(std::string_view absolute_folder);

// The folder that holds the ffmpeg executable, for "--ffmpeg-location".
std::string ffmpeg_location(std::string_view ffmpeg_path);

// A path named in yt-dlp's output: trimmed, stripped of double quotes at both
// ends, trimmed again; an empty result is none.
std::optional<std::string> clean_quoted_path(std::string_view text);

// A record member that may be absent: the value, or null.
template <typename T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

inline constexpr std::string_view kOutputNameTemplate = "%(title).120B [%(id)s].%(ext)s";

}  // namespace korvinta::download

/*
 * Turns the lines a user adds to a batch into queue entries and refusals. expand_sources trims
 * each line and hands it to classify_line. A video link is added as it stands. A path goes through
 * add_path, where a folder becomes its sorted video files and a file becomes its canonical path. A
 * playlist link goes through the injected lister, and each listed URL is checked again as a video
 * link. list_playlist is the lister the program uses: it runs yt-dlp's flat listing under a time
 * and output cap and passes stdout to parse_playlist. At the end, entries are deduplicated by
 * their source text.
 */
#include "batch/sources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "common/text.hpp"
#include "download/video_info.hpp"
#include "net/proxy.hpp"
#include "platform/desktop_session.hpp"
#include "platform/folders.hpp"
#include "platform/texts.hpp"
#include "process/probe.hpp"
#include "programs/lookup.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;

// Compared against the lowercased extension, so every entry must stay lowercase and keep the
// leading dot that path::extension returns.
constexpr std::array<std::string_view, 5> kVideoExtensions = {".mp4", ".mkv", ".webm", ".mov", ".m4v"};
constexpr std::string_view kNotVideoText = "不是视频链接，也不是视频文件";
constexpr std::string_view kNamedTwiceText = "重复的视频";
// A playlist of a few thousand videos is listed within this; a hung site is not waited for longer.
constexpr std::chrono::seconds kListingLimit{120};
// Cap on the captured output of the listing, 64 MiB (64 shifted left by 20 bits), passed to
// run_probe together with kListingLimit.
constexpr std::size_t kListingCap = 64u << 20;

bool looks_like_link(std::string_view text) {
  return text.find("://") != std::string_view::npos || text.starts_with("www.") ||
         text.find('.') != std::string_view::npos;
}

// Gives a member only when it is a string that is non-empty after Unicode trimming. A missing key,
// a number, null or blank text all give nullopt, so callers can take any value as usable.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string text(common::trim_unicode(found->get<std::string>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// The path whole, without links in it, so that one file is one source.
fs::path whole_path(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical resolves the leading parts that exist and appends the rest. On error the path
  // is kept as given, so a failed lookup never drops the source.
  fs::path whole = fs::weakly_canonical(path, ec);
  return ec ? path : whole;
}

// What to add for a path that stands on the disk.
void add_path(const fs::path& path, const std::string& line, ExpandedSources& out) {
  std::error_code ec;
  // status follows symlinks, so a link to a video file counts as that file and a dangling link is
  // refused as not found.
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    out.refused.push_back({line, fmt::format("找不到文件：{}", path.string())});
    return;
  }
  if (fs::is_directory(status)) {
    const auto videos = videos_in_folder(path);
    // An empty folder is refused once under the user's line. Otherwise each video is added with
    // its stem as the starting title, and nothing is refused.
    if (videos.empty()) out.refused.push_back({line, "文件夹里没有视频文件"});
    for (const auto& video : videos) {
      out.entries.push_back({SourceKind::kFile, whole_path(video).string(), video.stem().string()});
    }
    return;
  }
  // Anything else that exists, whether not a regular file or a regular file with another
  // extension, is refused.
  if (!fs::is_regular_file(status) || !is_video_file_name(path)) {
    out.refused.push_back({line, "不是视频文件"});
    return;
  }
  const fs::path file = whole_path(path);
  out.entries.push_back({SourceKind::kFile, file.string(), file.stem().string()});
}

}  // namespace

// The checks run in a fixed order: file URIs, absolute paths, home-relative paths, then the video
// check before the playlist check. A link that passes both checks is therefore taken as one video.
// A "~/…" line with no home directory falls through to the link checks.
ClassifiedLine classify_line(std::string_view line, const download::SiteHosts& hosts,
                             const std::optional<fs::path>& home) {
  using Kind = ClassifiedLine::Kind;
  const std::string_view text = common::trim_unicode(line);
  if (text.starts_with("file://")) {
    if (auto path = platform::local_path_of_uri(text)) return {Kind::kPath, std::move(*path)};
    return {Kind::kRefused, std::string(kNotVideoText)};
  }
  // Returned unchecked; add_path later decides whether it exists and what it is.
  if (text.starts_with('/')) return {Kind::kPath, std::string(text)};
  if (text.starts_with("~/") && home) return {Kind::kPath, (*home / std::string(text.substr(2))).string()};
  auto video = download::validate_youtube_url(text, hosts);
  if (video) return {Kind::kVideoLink, std::move(*video)};
  if (auto playlist = download::validate_playlist_url(text, hosts)) return {Kind::kPlaylistLink, std::move(*playlist)};
  // The video check's error is kept when the text looks like a link, because the user likely meant
  // one. Other text gets the general refusal.
  return {Kind::kRefused, looks_like_link(text) ? std::move(video.error()) : std::string(kNotVideoText)};
}

bool is_video_file_name(const fs::path& path) {
  // Lowercasing lets "Clip.MP4" match. A name with no extension gives an empty string, which no
  // entry equals.
  const std::string extension = common::ascii_lower(path.extension().string());
  return path.stem() != "" &&
         std::find(kVideoExtensions.begin(), kVideoExtensions.end(), extension) != kVideoExtensions.end();
}

std::vector<fs::path> videos_in_folder(const fs::path& folder) {
  std::vector<fs::path> videos;
  std::error_code ec;
  // An error while opening or advancing the iterator ends the loop quietly and returns what was
  // found so far. A type error on one entry only skips that entry.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code file_ec;
    if (path.filename().string().starts_with('.') || !it->is_regular_file(file_ec)) continue;
    if (is_video_file_name(path)) videos.push_back(path);
  }
  // Sorting makes the result independent of the order in which the file system lists entries.
  std::sort(videos.begin(), videos.end());
  return videos;
}

process::Command build_playlist_args(std::string_view ytdlp, std::string_view link,
                                     const std::optional<std::string>& proxy) {
  process::Command command;
  command.program = std::string(ytdlp);
  // --flat-playlist lists entries without resolving each video, and -J prints one JSON document
  // for the whole playlist. The shared yt-dlp options and the proxy are then added by
  // add_ytdlp_common_args.
  command.args = {"--flat-playlist", "--no-update", "--skip-download", "--encoding", "utf-8", "-J", std::string(link)};
  download::add_ytdlp_common_args(command, proxy);
  return command;
}

std::expected<std::vector<PlaylistEntry>, std::string> parse_playlist(std::string_view stdout_text) {
  auto document = download::parse_ytdlp_info_output(stdout_text);
  if (!document) return std::unexpected(std::move(document.error()));
  // A document that parses but is not an object, such as an array, is refused rather than read as
  // an empty list.
  if (!document->is_object()) return std::unexpected(std::string("没有收到播放列表"));
  std::vector<PlaylistEntry> entries;
  const auto listed = document->find("entries");
  // Without an entries array the document is taken as one video. With no usable webpage_url the
  // result is an empty list rather than an error, and expand_sources reports it as an empty
  // playlist.
  if (listed == document->end() || !listed->is_array()) {
    // A single video's document: that video.
    if (auto url = text_member(*document, "webpage_url")) {
      entries.push_back({std::move(*url), text_member(*document, "title").value_or("")});
    }
    return entries;
  }
  for (const auto& entry : *listed) {
    if (!entry.is_object()) continue;
    std::optional<std::string> url = text_member(entry, "url");
    const std::optional<std::string> id = text_member(entry, "id");
    if ((!url || url->find("://") == std::string::npos) && id && text_member(entry, "ie_key") == "Youtube") {
      url = "https://www.youtube.com/watch?v=" + *id;
    }
    // An entry with neither an address nor a rebuildable id is dropped silently, so the list can
    // be shorter than the playlist.
    if (!url) continue;
    entries.push_back({std::move(*url), text_member(entry, "title").value_or("")});
  }
  return entries;
}

std::expected<std::vector<PlaylistEntry>, std::string> list_playlist(const std::string& link,
                                                                     const std::string& proxy_text) {
  // Each failure returns early as a message for the user: a bad proxy text, yt-dlp not found, a
  // launch error, a timeout, or a failed run explained from the last lines of stderr.
  auto proxy = net::optional_proxy(proxy_text);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  const auto ytdlp = programs::find_ytdlp();
  if (!ytdlp) return std::unexpected(std::string(platform::texts::kYtdlpMissing));
  const process::Command command = build_playlist_args(ytdlp->string(), link, *proxy);
  process::ProbeCommand probe{command.program, command.args, kListingLimit, kListingCap, command.env};
  auto output = process::run_probe(probe);
  if (!output) return std::unexpected(fmt::format("无法启动 yt-dlp：{}", output.error()));
  // Checked before success, so a run cut off at the time limit reports the timeout and not its
  // exit state.
  if (output->timed_out) return std::unexpected(std::string("读取播放列表超时，请稍后重试"));
  if (!output->succeeded()) {
    return std::unexpected(
        download::explain_ytdlp_error(process::last_lines(output->stderr_text, process::kErrorLineCount)));
  }
  return parse_playlist(output->stdout_text);
}

ExpandedSources expand_sources(const std::vector<std::string>& lines, const download::SiteHosts& hosts,
                               const PlaylistLister& list, const std::string& proxy) {
  using Kind = ClassifiedLine::Kind;
  ExpandedSources found;
  // Looked up once for all lines; refusals below quote the trimmed line, not the raw one.
  const auto home = platform::home_dir();
  for (const std::string& raw : lines) {
    const std::string line(common::trim_unicode(raw));
    if (line.empty()) continue;
    ClassifiedLine classified = classify_line(line, hosts, home);
    switch (classified.kind) {
      case Kind::kVideoLink: found.entries.push_back({SourceKind::kLink, std::move(classified.text), ""}); break;
      case Kind::kPath: add_path(classified.text, line, found); break;
      case Kind::kRefused: found.refused.push_back({line, std::move(classified.text)}); break;
      case Kind::kPlaylistLink: {
        // Called once per playlist line, before the next line is read. Both an error and an empty
        // list are refused under the line.
        auto entries = list(classified.text, proxy);
        if (!entries) {
          found.refused.push_back({line, std::move(entries.error())});
        } else if (entries->empty()) {
          found.refused.push_back({line, "播放列表里没有视频"});
        }
        // value_or yields an empty vector on error, so the loop runs only for a successful
        // listing. A listed URL that fails the video check is refused under its title, or its URL
        // when the title is empty.
        for (auto& entry : entries.value_or(std::vector<PlaylistEntry>{})) {
          auto video = download::validate_youtube_url(entry.url, hosts);
          if (video) {
            found.entries.push_back({SourceKind::kLink, std::move(*video), std::move(entry.title)});
          } else {
            found.refused.push_back({entry.title.empty() ? entry.url : entry.title, std::move(video.error())});
          }
        }
        break;
      }
    }
  }
  // The same video named twice in what was added goes in once.
  std::set<std::string> seen;
  std::vector<SourceEntry> entries;
  // The key is the exact source text, which is why file paths were made canonical first. Example:
  // "/v/a.mp4" given directly and again through the folder "/v" become one entry. The first
  // occurrence keeps its place; later ones are refused under their source, not the user's line,
  // after the loop's refusals.
  for (auto& entry : found.entries) {
    if (!seen.insert(entry.source).second) {
      found.refused.push_back({entry.source, std::string(kNamedTwiceText)});
      continue;
    }
    entries.push_back(std::move(entry));
  }
  found.entries = std::move(entries);
  return found;
}

}  // namespace korvinta::batch

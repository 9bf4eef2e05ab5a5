// What the user adds to the batch: lines of links (a playlist's link stands
// for its videos, which yt-dlp's flat listing names), video files and
// folders of videos. Each becomes one video of the queue, or a refusal with
// its reason.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/queue.hpp"
#include "download/ytdlp_common.hpp"
#include "process/runner.hpp"

namespace korvinta::batch {

// One video to add: its checked link or its file's path (whole, without
// links in it), and the title known so far.
struct SourceEntry {
  SourceKind kind = SourceKind::kFile;
  std::string source;
  std::string title;
  bool operator==(const SourceEntry&) const = default;
};

struct Refusal {
  std::string source;  // as the user gave it
  std::string reason;
  bool operator==(const Refusal&) const = default;
};

// What one line names, before anything is looked up.
struct ClassifiedLine {
  enum class Kind { kVideoLink, kPlaylistLink, kPath, kRefused };
  Kind kind = Kind::kRefused;
  // The link to hand to yt-dlp, the path, or the reason of the refusal.
  std::string text;
};

// Trimmed: a path ("/…", "~/…" with `home`, "file://…"), a video link, a
// playlist link (download::validate_playlist_url), or refused with the link
// check's text (for what looks like a link) or "不是视频链接，也不是视频文件".
ClassifiedLine classify_line(std::string_view line, const download::SiteHosts& hosts,
                             const std::optional<std::filesystem::path>& home);

// Whether a file's name ends in a video's extension the studio opens
// (.mp4, .mkv, .webm, .mov, .m4v, any case).
bool is_video_file_name(const std::filesystem::path& path);

// The video files directly in a folder, by name; hidden ones left out.
std::vector<std::filesystem::path> videos_in_folder(const std::filesystem::path& folder);

// One video of a playlist's flat listing.
struct PlaylistEntry {
  std::string url;
  std::string title;
};

// yt-dlp's flat listing of a playlist: its entries without their details.
process::Command build_playlist_args(std::string_view ytdlp, std::string_view link,
                                     const std::optional<std::string>& proxy);
// The entries of the listing's JSON: each entry's address ("url", else the
// site's watch link of its "id") and title, in order; a single video's
// document lists that video. Refused when the text is no listing.
std::expected<std::vector<PlaylistEntry>, std::string> parse_playlist(std::string_view stdout_text);

// Lists a playlist; tests give their own.
using PlaylistLister = std::function<std::expected<std::vector<PlaylistEntry>, std::string>(const std::string& link,
                                                                                            const std::string& proxy)>;
// yt-dlp's listing, within a time limit.
std::expected<std::vector<PlaylistEntry>, std::string> list_playlist(const std::string& link, const std::string& proxy);

struct ExpandedSources {
  std::vector<SourceEntry> entries;
  std::vector<Refusal> refused;
};

// Every line as the videos it names, in order: a link as itself, a
// playlist as its videos, a file as itself, a folder as its videos. A line
// that names nothing usable, or the same video again, is refused with why.
ExpandedSources expand_sources(const std::vector<std::string>& lines, const download::SiteHosts& hosts,
                               const PlaylistLister& list, const std::string& proxy);

}  // namespace korvinta::batch

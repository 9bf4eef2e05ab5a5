/*
 * Builds the yt-dlp video download command and reads what its run leaves behind.
 * quality_format_selector turns a quality choice into a format selector. build_ytdlp_download_args
 * puts that selector into the command, along with a file to which yt-dlp prints each final path.
 * ytdlp_download_line_progress turns each output line into throttled progress and keeps the last
 * path it sees in DownloadLineState. After the run, read_last_download_path or that kept path
 * names the file, and resolve_downloaded_file checks that it exists.
 */
#include "download/video_download.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "common/text.hpp"

namespace korvinta::download {
namespace {

std::optional<std::string> destination_after_marker(std::string_view line) {
  const size_t at = line.find("Destination:");
  if (at == std::string_view::npos) return std::nullopt;
  // 12 is the length of "Destination:", so the path text starts right after the colon.
  return clean_quoted_path(line.substr(at + 12));
}

std::optional<std::string> merge_target(std::string_view line) {
  constexpr std::string_view kMarker = "Merging formats into \"";
  const size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + kMarker.size());
  // Cuts at the last quote of the line, so a quote inside the file name does not end the path
  // early.
  const size_t close = rest.rfind('"');
  if (close == std::string_view::npos) return std::nullopt;
  return clean_quoted_path(rest.substr(0, close));
}

std::optional<std::string> already_downloaded(std::string_view line) {
  constexpr std::string_view kPrefix = "[download] ";
  constexpr std::string_view kSuffix = " has already been downloaded";
  // 39 is the prefix length of 11 plus the suffix length of 28, so a shorter line is refused
  // before the path between them is cut out.
  if (line.size() < 39 || !line.starts_with(kPrefix) || !line.ends_with(kSuffix)) return std::nullopt;
  return clean_quoted_path(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size()));
}

}  // namespace

nlohmann::ordered_json to_json(const DownloadedVideo& video) {
  nlohmann::ordered_json out;
  out["path"] = video.path;
  out["bytes"] = video.bytes;
  out["duration"] = json_or_null(video.duration);
  out["width"] = json_or_null(video.width);
  out["height"] = json_or_null(video.height);
  if (video.placed) files::add_placed_file(out, *video.placed);
  return out;
}

std::expected<std::string, std::string> quality_format_selector(std::string_view quality) {
  // Only exact "720", "1080" and "best" are accepted. Each selector tries AVC video with AAC audio
  // first, then any best video with audio, then one combined file within the height limit, then
  // any combined file.
  if (quality == "720") return "bv*[height<=720][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=720]+ba/b[height<=720]/b";
  if (quality == "1080") {
    return "bv*[height<=1080][vcodec^=avc1]+ba[acodec^=mp4a]/bv*[height<=1080]+ba/b[height<=1080]/b";
  }
  if (quality == "best") return "bv*[vcodec^=avc1]+ba[acodec^=mp4a]/bv*+ba/b";
  return std::unexpected(std::string("不支持的清晰度"));
}

process::Command build_ytdlp_download_args(std::string_view ytdlp, std::string_view ffmpeg,
                                           std::string_view output_folder, std::string_view last_download_file,
                                           std::string_view selector, std::string_view link,
                                           const std::optional<std::string>& proxy) {
  process::Command command;
  command.program = std::string(ytdlp);
  // --print-to-file writes each final path, after moving, to last_download_file. That file name
  // passes through escape_output_template because yt-dlp reads the name as a template.
  command.args = {"--no-playlist",
                  "--no-update",
                  "--newline",
                  "--windows-filenames",
                  "--encoding",
                  "utf-8",
                  "--retries",
                  "3",
                  "--fragment-retries",
                  "3",
                  "-f",
                  std::string(selector),
                  "--merge-output-format",
                  "mp4",
                  "--remux-video",
                  "mp4",
                  "--ffmpeg-location",
                  ffmpeg_location(ffmpeg),
                  "-o",
                  join_output_template(output_folder, kOutputNameTemplate),
                  "--print-to-file",
                  "after_move:%(filepath)s",
                  escape_output_template(last_download_file),
                  std::string(link)};
  add_ytdlp_common_args(command, proxy);
  // The child runs inside output_folder, which is why a relative folder here would be applied
  // twice.
  command.working_dir = std::filesystem::path(output_folder);
  return command;
}

std::optional<ProgressUpdate> ytdlp_download_line_progress(std::string_view line, DownloadLineState& state,
                                                           DownloadLineState::Clock::time_point now) {
  // The path is taken before the throttle can return, so no destination line is lost to the 200 ms
  // limit.
  if (auto path = parse_ytdlp_destination_line(line)) state.last_path = std::move(path);
  if (const auto percent = parse_ytdlp_download_percent(line)) {
    // Sends at most one percent update per 200 ms: events at 0, 150 and 250 ms send the first and
    // the last. A dropped percent line returns nothing and does not fall through to the merge
    // checks.
    if (now - state.last_percent_event < std::chrono::milliseconds(200)) return std::nullopt;
    state.last_percent_event = now;
    return ProgressUpdate{*percent, fmt::format("正在下载 {}%", common::format_fixed(*percent, 0))};
  }
  if (line.find("Merging formats") != std::string_view::npos || line.find("[Merger]") != std::string_view::npos) {
    return ProgressUpdate{std::nullopt, "正在合并视频和音频…"};
  }
  if (line.find("[ExtractAudio]") != std::string_view::npos || line.find("[Fixup") != std::string_view::npos) {
    return ProgressUpdate{std::nullopt, "正在整理视频文件…"};
  }
  return std::nullopt;
}

std::optional<std::string> parse_ytdlp_destination_line(std::string_view line) {
  line = common::trim_unicode(line);
  if (auto path = destination_after_marker(line)) return path;
  if (auto path = merge_target(line)) return path;
  return already_downloaded(line);
}

std::optional<double> parse_ytdlp_download_percent(std::string_view line) {
  const size_t at = line.find("[download]");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = common::trim_unicode(line.substr(at + 10));
  // Takes the text between "[download]" (10 characters) and the first "%": "[download]  42.5% of
  // 10MiB" gives 42.5. A line with no "%" is read whole, so it passes only if it is a bare number.
  rest = common::trim_unicode(rest.substr(0, rest.find('%')));
  if (rest.empty() || rest.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  const std::optional<double> value = common::parse_double(rest);
  if (!value || *value < 0 || *value > 100) return std::nullopt;
  return value;
}

std::optional<std::string> read_last_download_path(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = buffer.str();
  if (!common::is_valid_utf8(text)) return std::nullopt;
  std::optional<std::string> last;
  for (const std::string_view raw : common::lines(text)) {
    // A file that cannot be read or is not valid UTF-8 gives no path. Otherwise the last non-blank
    // line wins.
    if (const std::string_view line = common::trim_unicode(raw); !line.empty()) last = std::string(line);
  }
  return last;
}

std::expected<std::filesystem::path, std::string> resolve_downloaded_file(const std::filesystem::path& output_folder,
                                                                          std::string_view path_text) {
  // A path that clean_quoted_path rejects becomes empty and resolves to the folder itself, which
  // then fails the regular-file check.
  const std::filesystem::path named(clean_quoted_path(path_text).value_or(""));
  const std::filesystem::path resolved = named.is_absolute() ? named : output_folder / named;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(resolved, ec)) {
    return std::unexpected(fmt::format("找不到下载好的文件：{}", common::sanitize_utf8(resolved.string())));
  }
  return resolved;
}

}  // namespace korvinta::download

/*
 * Turns yt-dlp's information run into what the page shows. It builds the command, turns
 * standard-error lines into progress messages, cuts the JSON document out of captured standard
 * output and reduces it to VideoInfo. to_json writes that record with absent members as null. A
 * caller runs the command and feeds each line to ytdlp_info_line_progress. It then passes standard
 * output to parse_ytdlp_info_output and that result to video_info_from_document.
 */
#include "download/video_info.hpp"

#include <fmt/format.h>

#include <limits>

#include "common/json.hpp"
#include "common/text.hpp"

namespace korvinta::download {
namespace {

// A member that is a string, trimmed; none when missing, of another type or
// blank.
std::optional<std::string> trimmed_string(const nlohmann::json& document, const char* key) {
  const auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return std::nullopt;
  const std::string_view text = common::trim_unicode(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A picture size: a whole number written without fraction or exponent, from
// 1 to 4294967295.
std::optional<std::uint32_t> picture_size(const nlohmann::json& document, const char* key) {
  const auto it = document.find(key);
  // A fractional value such as 720.0 or a negative one is not an unsigned number to nlohmann, so
  // it gives none, as do 0 and 4294967296.
  if (it == document.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

nlohmann::ordered_json to_json(const VideoInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["title"] = info.title;
  out["duration"] = json_or_null(info.duration);
  out["width"] = json_or_null(info.width);
  out["height"] = json_or_null(info.height);
  out["thumbnail"] = json_or_null(info.thumbnail);
  out["webpageUrl"] = info.webpage_url;
  return out;
}

process::Command build_ytdlp_info_args(std::string_view ytdlp, std::string_view link,
                                       const std::optional<std::string>& proxy) {
  process::Command command;
  command.program = std::string(ytdlp);
  // "-J" makes standard output the single JSON document parsed later, and "--skip-download" keeps
  // the run to fetching information.
  command.args = {"--no-playlist", "--no-update", "--skip-download", "--encoding", "utf-8", "-J", std::string(link)};
  add_ytdlp_common_args(command, proxy);
  return command;
}

std::optional<ProgressUpdate> ytdlp_info_line_progress(bool is_stderr, std::string_view line) {
  if (!is_stderr) return std::nullopt;
  const std::string_view trimmed = common::trim_unicode(line);
  if (trimmed.empty() || trimmed.starts_with("WARNING") || trimmed.starts_with("Deprecated")) return std::nullopt;
  // At most 180 characters: longer lines keep their first 179 and an ellipsis.
  size_t pos = 0;
  size_t count = 0;
  size_t cut = 0;
  while (pos < trimmed.size()) {
    // cut is the byte offset where the 180th character starts; counting by UTF-8 boundaries keeps
    // a multi-byte character from being split.
    if (count == 179) cut = pos;
    pos = common::utf8_boundary_forward(trimmed, pos + 1);
    ++count;
  }
  // A line of exactly 180 characters stays whole; one of 200 keeps 179 characters plus the
  // ellipsis, 180 in all.
  if (count >= 181) return ProgressUpdate{std::nullopt, std::string(trimmed.substr(0, cut)) + "…"};
  return ProgressUpdate{std::nullopt, std::string(trimmed)};
}

std::expected<nlohmann::json, std::string> parse_ytdlp_info_output(std::string_view stdout_text) {
  // Text before the first brace or after the last one, such as stray log lines, is left out of the
  // parse.
  const size_t first = stdout_text.find('{');
  if (first == std::string_view::npos) return std::unexpected(std::string("没有收到视频信息"));
  const size_t last = stdout_text.rfind('}');
  // The case last < first covers output like "} {", where no closing brace follows the opening
  // one.
  if (last == std::string_view::npos || last < first) return std::unexpected(std::string("视频信息格式不完整"));
  auto document = common::parse_json_lenient(stdout_text.substr(first, last - first + 1));
  if (!document) return std::unexpected(fmt::format("无法解析视频信息：{}", document.error().text));
  return std::move(*document);
}

std::expected<VideoInfo, std::string> video_info_from_document(const nlohmann::json& document, std::string_view url) {
  // A document that is not an object gets the same message as a missing id.
  if (!document.is_object()) return std::unexpected(std::string("视频信息里没有编号"));
  std::optional<std::string> id = trimmed_string(document, "id");
  if (!id) return std::unexpected(std::string("视频信息里没有编号"));
  VideoInfo info;
  // The title falls back to the id, so this must run before the id is moved out.
  info.title = trimmed_string(document, "title").value_or(*id);
  info.id = std::move(*id);
  if (const auto it = document.find("duration"); it != document.end() && it->is_number()) {
    info.duration = it->get<double>();
  }
  info.width = picture_size(document, "width");
  info.height = picture_size(document, "height");
  info.thumbnail = trimmed_string(document, "thumbnail");
  // Without a "webpage_url" the link as the page sent it is kept.
  info.webpage_url = trimmed_string(document, "webpage_url").value_or(std::string(url));
  return info;
}

}  // namespace korvinta::download

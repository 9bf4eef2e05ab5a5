// Video information: yt-dlp's information document and what the page is shown
// of it.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "download/ytdlp_common.hpp"

namespace korvinta::download {

struct VideoInfo {
  std::string id;
  std::string title;
  std::optional<double> duration;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> thumbnail;
  std::string webpage_url;
};

nlohmann::ordered_json to_json(const VideoInfo& info);

// The information command: everything up to the link, then the common tail.
process::Command build_ytdlp_info_args(std::string_view ytdlp, std::string_view link,
                                       const std::optional<std::string>& proxy);

// The progress message that one output line of the information run gives, or
// none (standard output is the document itself; warnings are not shown).
std::optional<ProgressUpdate> ytdlp_info_line_progress(bool is_stderr, std::string_view line);

// The document in yt-dlp's captured standard output: from the first "{" to the
// last "}", parsed as one JSON value.
std::expected<nlohmann::json, std::string> parse_ytdlp_info_output(std::string_view stdout_text);

// Reduces the document to VideoInfo; `url` is the link as the page sent it.
std::expected<VideoInfo, std::string> video_info_from_document(const nlohmann::json& document, std::string_view url);

}  // namespace korvinta::download

// Caption tracks of an online video: the list offered to the user and the SRT
// file that a caption download leaves behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/ytdlp_common.hpp"
#include "files/output_place.hpp"

namespace korvinta::download {

struct CaptionTrack {
  std::string language;
  std::string name;
  bool automatic = false;
  bool operator==(const CaptionTrack&) const = default;
};

nlohmann::ordered_json to_json(const CaptionTrack& track);

struct SavedCaptions {
  std::string path;
  std::string language;
  bool automatic = false;
  // "fileId", and "takenPath" when a file of the captions' name stood in the
  // output folder and they went beside it.
  std::optional<files::PlacedFile> placed;
};

nlohmann::ordered_json to_json(const SavedCaptions& saved);

// The short, ordered list of caption languages that the information document
// offers; may be empty.
std::vector<CaptionTrack> list_caption_tracks(const nlohmann::json& document);

std::string caption_language_name(std::string_view code, std::string_view site_label);
bool offers_automatic_caption(std::string_view code, const std::optional<std::string>& video_language);
unsigned caption_language_rank(std::string_view code);
std::pair<unsigned, std::string> caption_track_sort_key(const CaptionTrack& track);
std::vector<CaptionTrack> sort_caption_tracks(std::vector<CaptionTrack> tracks);

// The language trimmed, when it is a usable caption code (ASCII letters,
// digits, "-" and "_"); else "无法识别字幕语言".
std::expected<std::string, std::string> check_caption_language(std::string_view language);

// "^{language}$" with every character outside the code alphabet dropped.
std::string sub_langs_pattern(std::string_view language);

// The caption download command; `output_folder` is absolute.
process::Command build_ytdlp_captions_args(std::string_view ytdlp, std::string_view ffmpeg,
                                           std::string_view output_folder, std::string_view language, bool automatic,
                                           std::string_view link, const std::optional<std::string>& proxy);

// The progress that one output line of the caption run gives, or none.
std::optional<ProgressUpdate> ytdlp_captions_line_progress(std::string_view line);

bool contains_ignore_ascii_case(std::string_view needle, std::string_view text);
bool is_caption_file_for_language(const std::filesystem::path& path, std::string_view language);
std::string format_create_output_dir_error(const std::error_code& error);

// The SRT file that the run wrote into `folder` (a folder of the run's own,
// so whatever is there is the run's): the last caption path named in the
// output lines that exists, else the newest caption file of the folder.
std::expected<std::filesystem::path, std::string> find_downloaded_caption_file(const std::filesystem::path& folder,
                                                                               std::string_view language,
                                                                               const std::vector<std::string>& lines);

}  // namespace korvinta::download

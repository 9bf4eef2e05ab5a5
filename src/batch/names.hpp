// The names the batch gives its outputs, as the studio names the same files:
// the tidy's "<stem>.zh.srt", the dub's "<stem>_zh_dub.mp3", the export's
// "<stem>_subtitled.mp4" or "<stem>_dub_subtitled.mp4", and a video's own
// folder inside the output folder. Pure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvinta::batch {

// Whether `text` ends in `ending`, ASCII letters in any case.
bool ends_with_ascii_case(std::string_view text, std::string_view ending);

// "movie.srt", "movie_tidy.srt" and "movie.zh.srt" all give "movie.zh.srt"
// in `folder`.
std::filesystem::path tidy_output_path(const std::filesystem::path& folder, const std::filesystem::path& subtitle);

// "<video stem>_zh_dub.mp3" in `folder`.
std::filesystem::path dub_output_path(const std::filesystem::path& folder, const std::filesystem::path& video);

// "<video stem>_subtitled.mp4", or "<video stem>_dub_subtitled.mp4" with a dub, in `folder`.
std::filesystem::path export_output_path(const std::filesystem::path& folder, const std::filesystem::path& video,
                                         bool dubbed);

// A folder name for a video of this title: the title trimmed, with "/" and
// control characters as "_", no name of dots alone, cut to fit a name;
// `fallback` when nothing is left.
std::string folder_name_for(std::string_view title, std::string_view fallback);

// The title shown for a downloaded video whose name yt-dlp made of
// "<title> [<id>]": that title; the name's stem otherwise.
std::string title_of_download(const std::filesystem::path& video);

}  // namespace korvinta::batch

/*
 * Derives the batch's output paths and folder names from its input paths by string work alone,
 * without touching the file system. Each name is cut to length by common::fit_file_name together
 * with its suffix.
 */
#include "batch/names.hpp"

#include <algorithm>

#include "common/file_names.hpp"
#include "common/text.hpp"

namespace korvinta::batch {
namespace {

namespace fs = std::filesystem;

// A path with no stem, such as one ending in a slash, is named "video".
std::string stem_of(const fs::path& path) {
  const std::string stem = path.stem().string();
  return stem.empty() ? std::string("video") : stem;
}

}  // namespace

bool ends_with_ascii_case(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && common::ascii_iequals(text.substr(text.size() - ending.size()), ending);
}

fs::path tidy_output_path(const fs::path& folder, const fs::path& subtitle) {
  std::string stem = subtitle.stem().string();
  // "_tidy" is five characters, so "movie_tidy" becomes "movie" before the suffix is chosen.
  if (ends_with_ascii_case(stem, "_tidy")) stem.resize(stem.size() - 5);
  if (stem.empty()) stem = "subtitle";
  // A stem that already ends in ".zh" gets only ".srt". The stem ".zh" on its own is not counted,
  // because its size is not over 3, so it becomes ".zh.zh.srt".
  const bool chinese = ends_with_ascii_case(stem, ".zh") && stem.size() > 3;
  return folder / common::fit_file_name(stem, chinese ? ".srt" : ".zh.srt");
}

fs::path dub_output_path(const fs::path& folder, const fs::path& video) {
  return folder / common::fit_file_name(stem_of(video), "_zh_dub.mp3");
}

fs::path export_output_path(const fs::path& folder, const fs::path& video, bool dubbed) {
  return folder / common::fit_file_name(stem_of(video), dubbed ? "_dub_subtitled.mp4" : "_subtitled.mp4");
}

std::string folder_name_for(std::string_view title, std::string_view fallback) {
  std::string name(common::trim_unicode(title));
  // Bytes at or above 0x80 are left alone, so multi-byte UTF-8 characters survive.
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7f) c = '_';
  }
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) name.clear();
  if (name.empty()) return std::string(fallback);
  return common::fit_file_name(name, "");
}

std::string title_of_download(const fs::path& video) {
  std::string stem = video.stem().string();
  // yt-dlp's template is "%(title)s [%(id)s]"; a numbered name ("-2") may follow.
  const auto open = stem.rfind(" [");
  // rfind takes the last " [", so "A [b] [xyz]" gives "A [b]" and "clip [xyz]-2" gives "clip";
  // with no "]" after it, the stem stays whole.
  if (open != std::string::npos && stem.find(']', open) != std::string::npos) stem.resize(open);
  return stem;
}

}  // namespace korvinta::batch

/*
 * Turns an ffprobe JSON report into the subtitle tracks the page lists, and builds the output name
 * and ffmpeg arguments used to extract one of them. list_subtitle_tracks keeps only subtitle
 * streams, labels each from track_language_name and the stream title, and marks it as text unless
 * is_image_subtitle_codec matches its codec. extracted_subtitle_path and build_extract_args feed
 * the extraction job: where the SRT goes and how ffmpeg writes it. The only state is the language
 * table, built once.
 */
#include "export/embedded_tracks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "common/file_names.hpp"
#include "common/text.hpp"
#include "media/probe.hpp"

namespace korvinta::exporter {

// ordered_json keeps the keys in this order in the answer.
nlohmann::ordered_json to_json(const EmbeddedSubtitleTrack& track) {
  nlohmann::ordered_json out;
  out["index"] = track.index;
  out["language"] = track.language;
  out["name"] = track.name;
  out["codec"] = track.codec;
  out["text"] = track.text;
  return out;
}

std::string track_language_name(std::string_view tag) {
  // Built once, on first call. "und" maps to "" so it is named like a track with no language.
  static const std::map<std::string, std::string, std::less<>> names{
      {"en", "英语"},      {"eng", "英语"},     {"zh", "中文"},      {"chi", "中文"},    {"zho", "中文"},
      {"cmn", "中文"},     {"zh-cn", "中文"},   {"zh-hans", "中文"}, {"ja", "日语"},     {"jpn", "日语"},
      {"ko", "韩语"},      {"kor", "韩语"},     {"fr", "法语"},      {"fra", "法语"},    {"fre", "法语"},
      {"de", "德语"},      {"deu", "德语"},     {"ger", "德语"},     {"es", "西班牙语"}, {"spa", "西班牙语"},
      {"pt", "葡萄牙语"},  {"por", "葡萄牙语"}, {"ru", "俄语"},      {"rus", "俄语"},    {"ar", "阿拉伯语"},
      {"ara", "阿拉伯语"}, {"it", "意大利语"},  {"ita", "意大利语"}, {"und", ""},
  };
  // Example: " ENG " folds to "eng" and finds its name; an unknown tag such as "nld" is returned
  // folded, so it is shown as the tag itself.
  const std::string folded = common::ascii_lower(common::trim_unicode(tag));
  const auto it = names.find(folded);
  return it != names.end() ? it->second : folded;
}

bool is_image_subtitle_codec(std::string_view codec) {
  return codec == "hdmv_pgs_subtitle" || codec == "pgssub" || codec == "dvd_subtitle" || codec == "dvdsub" ||
         codec == "dvb_subtitle" || codec == "dvbsub" || codec == "xsub";
}

// A report without a streams member gives an empty list, not an error.
std::expected<std::vector<EmbeddedSubtitleTrack>, std::string> list_subtitle_tracks(std::string_view report) {
  auto parsed = media::parse_ffprobe_output(report);
  if (!parsed) return std::unexpected(fmt::format("无法解析视频信息：{}", parsed.error()));
  std::vector<EmbeddedSubtitleTrack> tracks;
  if (!parsed->streams) return tracks;
  std::uint32_t position = 0;
  for (const auto& stream : *parsed->streams) {
    // position counts every stream, not only subtitles, so it stands for the stream's place in the
    // report when the report gives no index.
    const std::uint32_t here = position++;
    if (stream.codec_type != "subtitle") continue;
    EmbeddedSubtitleTrack track;
    track.codec = stream.codec_name.value_or("");
    track.language = stream.tags ? stream.tags->language.value_or("") : "";
    const std::string title(common::trim_unicode(stream.tags ? stream.tags->title.value_or("") : ""));
    track.index = stream.index.value_or(here);
    const std::string language_name = track_language_name(track.language);
    // Examples: tag "und" and no title gives "字幕 N", N one more than the tracks so far; "eng" with
    // title "ENG" gives just the language name; "eng" with title "SDH" gives "<name> · SDH".
    if (language_name.empty()) {
      track.name = !title.empty() ? title : fmt::format("字幕 {}", tracks.size() + 1);
    } else if (title.empty() || common::ascii_iequals(title, track.language)) {
      track.name = language_name;
    } else {
      track.name = fmt::format("{} · {}", language_name, title);
    }
    // An unknown or empty codec counts as text.
    track.text = !is_image_subtitle_codec(track.codec);
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// Example: "/m/Film.mkv", language "en", index 3 gives stem "Film" and suffix "en.extracted", so
// "/m/" plus the fitted "Film.en.extracted.srt". A name starting with its only dot, such as
// ".hidden", keeps the whole name as its stem.
std::filesystem::path extracted_subtitle_path(const std::filesystem::path& video, std::string_view language,
                                              std::uint32_t index) {
  const std::string name = video.filename().string();
  const size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty()) stem = "video";
  std::string part;
  // Only ASCII letters, digits, '-' and '_' survive, so the tag cannot add dots or path separators
  // to the name; a tag left empty falls back to the stream index.
  for (const char c : language) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) part += c;
  }
  // A language tag is a few letters; one that is not is kept short.
  part.resize(std::min<std::size_t>(part.size(), 32));
  const std::string suffix = part.empty() ? fmt::format("extracted-{}", index) : fmt::format("{}.extracted", part);
  return video.parent_path() / common::fit_file_name(stem, fmt::format(".{}.srt", suffix));
}

std::vector<std::string> build_extract_args(const std::filesystem::path& video, std::uint32_t index,
                                            const std::filesystem::path& output) {
  // -y lets ffmpeg write over an existing file at output; "0:index" picks the stream by its index
  // within the first input, and "-c:s srt" converts it to SRT.
  return {"-y", "-i", video.string(), "-map", fmt::format("0:{}", index), "-c:s", "srt", output.string()};
}

}  // namespace korvinta::exporter

/*
 * Lists the caption tracks of a yt-dlp info document, builds the yt-dlp command that saves one
 * track as SRT, and finds the saved file afterwards. list_caption_tracks collects the "subtitles"
 * and "automatic_captions" maps, keeps automatic tracks only for the video's own language or the
 * zh, en, ja and ko families, then sort_caption_tracks orders them, drops repeated codes and
 * merges tracks that show the same name. After the command runs, find_downloaded_caption_file
 * looks first at the paths its output lines named, then scans the output folder.
 */
#include "download/captions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace korvinta::download {
namespace {

bool is_code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only ASCII letters, digits, '-' and '_', and at least one of them: such a code passes unchanged
// into the --sub-langs pattern and into file-name matching.
bool is_caption_code(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), is_code_char);
}

// True when the code is the language itself or one of its variants
// ("en" covers "en", "en-US", "en-orig").
bool is_language_or_variant(std::string_view code, std::string_view language) {
  // "en-US" covers "en" because byte 2 is '-'; "eng" does not, because byte 2 is 'g'.
  return code == language ||
         (code.size() > language.size() && code.starts_with(language) && code[language.size()] == '-');
}

std::optional<std::string> video_language(const nlohmann::json& document) {
  const auto it = document.find("language");
  if (it == document.end() || !it->is_string()) return std::nullopt;
  // A language that is blank after trimming counts as absent.
  const std::string_view text = common::trim_unicode(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The first format whose trimmed "name" is not blank gives the label; without one, the code itself
// is the label.
std::string site_label(std::string_view code, const nlohmann::json& formats) {
  if (formats.is_array()) {
    for (const nlohmann::json& format : formats) {
      if (!format.is_object()) continue;
      const auto name = format.find("name");
      if (name == format.end() || !name->is_string()) continue;
      const std::string_view label = common::trim_unicode(name->get_ref<const std::string&>());
      if (!label.empty()) return std::string(label);
    }
  }
  return std::string(code);
}

// The usable entries of one caption map, in ascending byte order of the codes.
std::vector<CaptionTrack> collect_tracks(const nlohmann::json& document, const char* key, bool automatic) {
  std::vector<CaptionTrack> tracks;
  const auto map = document.find(key);
  if (map == document.end() || !map->is_object()) return tracks;
  for (const auto& [code, formats] : map->items()) {
    // "live_chat" is skipped in any ASCII case.
    if (!is_caption_code(code) || common::ascii_iequals(code, "live_chat")) continue;
    tracks.push_back({code, caption_language_name(code, site_label(code, formats)), automatic});
  }
  return tracks;
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

std::string extension_lower(const std::filesystem::path& path) {
  return common::ascii_lower(path.extension().string());
}

// A caption path named by an output line, or none: the text after the last
// "to:", else after the first "Destination:", else the whole line.
std::optional<std::filesystem::path> caption_candidate(std::string_view line) {
  // "[info] Writing video subtitles to: clip.en.vtt" gives the text after the last "to:"; only a
  // .srt or .vtt extension, in any ASCII case, is accepted.
  std::string_view text = common::trim_unicode(line);
  if (const size_t to = text.rfind("to:"); to != std::string_view::npos) {
    text = text.substr(to + 3);
  } else if (const size_t dest = text.find("Destination:"); dest != std::string_view::npos) {
    text = text.substr(dest + 12);
  }
  const std::optional<std::string> cleaned = clean_quoted_path(text);
  if (!cleaned) return std::nullopt;
  std::filesystem::path path(*cleaned);
  const std::string ext = extension_lower(path);
  if (ext != ".srt" && ext != ".vtt") return std::nullopt;
  return path;
}

std::optional<std::filesystem::file_time_type> write_time(const std::filesystem::path& path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

}  // namespace

nlohmann::ordered_json to_json(const CaptionTrack& track) {
  nlohmann::ordered_json out;
  out["language"] = track.language;
  out["name"] = track.name;
  out["automatic"] = track.automatic;
  return out;
}

nlohmann::ordered_json to_json(const SavedCaptions& saved) {
  nlohmann::ordered_json out;
  out["path"] = saved.path;
  out["language"] = saved.language;
  out["automatic"] = saved.automatic;
  if (saved.placed) files::add_placed_file(out, *saved.placed);
  return out;
}

std::vector<CaptionTrack> list_caption_tracks(const nlohmann::json& document) {
  if (!document.is_object()) return {};
  const std::optional<std::string> language = video_language(document);
  // Every manual track is kept; an automatic one only when offers_automatic_caption accepts its
  // code.
  std::vector<CaptionTrack> tracks = collect_tracks(document, "subtitles", false);
  for (CaptionTrack& track : collect_tracks(document, "automatic_captions", true)) {
    if (offers_automatic_caption(track.language, language)) tracks.push_back(std::move(track));
  }
  tracks = sort_caption_tracks(std::move(tracks));
  if (!tracks.empty()) return tracks;

  // Nothing usable: the first eight automatic tracks in code order are offered instead, truncated
  // before sorting.
  std::vector<CaptionTrack> fallback = collect_tracks(document, "automatic_captions", true);
  if (fallback.size() > 8) fallback.resize(8);
  return sort_caption_tracks(std::move(fallback));
}

// Traditional Chinese is tested before the plain "zh" prefix, since both begin with "zh":
// "zh-Hant-TW" and "zh-HK" read as traditional, "zh" and "zh-CN" as simplified.
std::string caption_language_name(std::string_view code, std::string_view site_label) {
  const std::string lower = common::ascii_lower(code);
  if (lower.starts_with("zh-hant") || lower.find("zh-tw") != std::string::npos ||
      lower.find("zh-hk") != std::string::npos) {
    return "中文（繁体）";
  }
  if (lower.starts_with("zh")) return "中文（简体）";
  if (lower.starts_with("en")) return "英语";
  if (lower.starts_with("ja")) return "日语";
  if (lower.starts_with("ko")) return "韩语";
  return std::string(site_label);
}

bool offers_automatic_caption(std::string_view code, const std::optional<std::string>& video_language) {
  const std::string lower = common::ascii_lower(code);
  // The video language is matched without regard to ASCII case, variants included.
  if (video_language && is_language_or_variant(lower, common::ascii_lower(*video_language))) return true;
  constexpr std::array<std::string_view, 4> kFamilies = {"zh", "en", "ja", "ko"};
  return std::any_of(kFamilies.begin(), kFamilies.end(),
                     [&](std::string_view family) { return is_language_or_variant(lower, family); });
}

// 0 for plain simplified Chinese codes, 1 for any other code starting with "zh", 2 for codes
// starting with "en", 3 for the rest.
unsigned caption_language_rank(std::string_view code) {
  const std::string lower = common::ascii_lower(code);
  if (is_one_of(lower, {"zh", "zh-cn", "zh-hans"})) return 0;
  if (lower.starts_with("zh")) return 1;
  if (lower.starts_with("en")) return 2;
  return 3;
}

// A smaller pair is the better representative when two tracks share a name; the lower-cased code
// breaks ties. An automatic "en-orig" gets 0, "en" gets 1, and "zh" gets 3.
std::pair<unsigned, std::string> caption_track_sort_key(const CaptionTrack& track) {
  std::string lower = common::ascii_lower(track.language);
  unsigned preference = 4;
  if (track.automatic && lower.ends_with("-orig")) {
    preference = 0;
  } else if (is_one_of(lower, {"en", "ja", "ko", "zh-hans", "zh-hant"})) {
    preference = 1;
  } else if (is_one_of(lower, {"zh-cn", "zh-tw", "zh-hk"})) {
    preference = 2;
  } else if (lower == "zh") {
    preference = 3;
  }
  return {preference, std::move(lower)};
}

std::vector<CaptionTrack> sort_caption_tracks(std::vector<CaptionTrack> tracks) {
  // Stable order by rank, then manual before automatic, then byte order of the code; two codes
  // differing only in ASCII case share a rank, so a manual one sorts before its automatic twin.
  std::stable_sort(tracks.begin(), tracks.end(), [](const CaptionTrack& a, const CaptionTrack& b) {
    const unsigned rank_a = caption_language_rank(a.language);
    const unsigned rank_b = caption_language_rank(b.language);
    if (rank_a != rank_b) return rank_a < rank_b;
    if (a.automatic != b.automatic) return !a.automatic;
    return a.language < b.language;
  });

  // The first track of each code (ignoring ASCII case) is kept, which after the sort is the manual
  // one when both kinds exist.
  std::vector<CaptionTrack> distinct_codes;
  for (CaptionTrack& track : tracks) {
    const bool seen = std::any_of(distinct_codes.begin(), distinct_codes.end(), [&](const CaptionTrack& kept) {
      return common::ascii_iequals(kept.language, track.language);
    });
    if (!seen) distinct_codes.push_back(std::move(track));
  }

  // Tracks with the same display name and kind collapse into the slot of the first, holding
  // whichever has the smaller sort key. Automatic "en" and "en-orig" both show 英语, so "en-orig"
  // takes the place of "en".
  std::vector<CaptionTrack> result;
  for (CaptionTrack& track : distinct_codes) {
    const auto same = std::find_if(result.begin(), result.end(), [&](const CaptionTrack& kept) {
      return kept.name == track.name && kept.automatic == track.automatic;
    });
    if (same == result.end()) {
      result.push_back(std::move(track));
    } else if (caption_track_sort_key(track) < caption_track_sort_key(*same)) {
      *same = std::move(track);
    }
  }
  return result;
}

std::expected<std::string, std::string> check_caption_language(std::string_view language) {
  const std::string_view trimmed = common::trim_unicode(language);
  // The trimmed code must pass the same character check as listed codes.
  if (!is_caption_code(trimmed)) return std::unexpected(std::string("无法识别字幕语言"));
  return std::string(trimmed);
}

// An anchored pattern makes --sub-langs match exactly this code: "en-US" gives "^en-US$", which
// does not match "en-US-orig".
std::string sub_langs_pattern(std::string_view language) {
  std::string pattern = "^";
  for (char c : language) {
    if (is_code_char(c)) pattern.push_back(c);
  }
  pattern.push_back('$');
  return pattern;
}

process::Command build_ytdlp_captions_args(std::string_view ytdlp, std::string_view ffmpeg,
                                           std::string_view output_folder, std::string_view language, bool automatic,
                                           std::string_view link, const std::optional<std::string>& proxy) {
  process::Command command;
  command.program = std::string(ytdlp);
  command.args = {"--skip-download",
                  "--no-playlist",
                  "--no-update",
                  "--newline",
                  "--windows-filenames",
                  "--encoding",
                  "utf-8",
                  "--retries",
                  "3",
                  "--sub-langs",
                  sub_langs_pattern(language),
                  "--convert-subs",
                  "srt",
                  "--ffmpeg-location",
                  ffmpeg_location(ffmpeg),
                  automatic ? "--write-auto-subs" : "--write-subs",
                  "-o",
                  join_output_template(output_folder, kOutputNameTemplate),
                  std::string(link)};
  add_ytdlp_common_args(command, proxy);
  // yt-dlp runs in the output folder, so relative paths in its output lines are relative to that
  // folder.
  command.working_dir = std::filesystem::path(output_folder);
  return command;
}

std::optional<ProgressUpdate> ytdlp_captions_line_progress(std::string_view line) {
  const std::string_view trimmed = common::trim_unicode(line);
  // Only these two phrases produce an update, and both give the same message.
  if (trimmed.find("Writing video") != std::string_view::npos ||
      trimmed.find("Converting subtitles") != std::string_view::npos) {
    return ProgressUpdate{std::nullopt, "正在保存字幕…"};
  }
  return std::nullopt;
}

// Only the text is lower-cased, so the needle must already be in lower case.
bool contains_ignore_ascii_case(std::string_view needle, std::string_view text) {
  return common::ascii_lower(text).find(needle) != std::string::npos;
}

bool is_caption_file_for_language(const std::filesystem::path& path, std::string_view language) {
  const std::string extension = path.extension().string();
  // The extension must be exactly ".srt"; a name that is not valid UTF-8 never matches.
  if (extension != ".srt" || !common::is_valid_utf8(extension)) return false;
  const std::string name = path.filename().string();
  if (!common::is_valid_utf8(name)) return false;
  // "clip.en-US.srt" with language "en-US" matches through the needle ".en-us.".
  return contains_ignore_ascii_case(fmt::format(".{}.", common::ascii_lower(language)), name);
}

std::string format_create_output_dir_error(const std::error_code& error) {
  return fmt::format("无法创建输出目录：{}", error.message());
}

std::expected<std::filesystem::path, std::string> find_downloaded_caption_file(const std::filesystem::path& folder,
                                                                               std::string_view language,
                                                                               const std::vector<std::string>& lines) {
  std::vector<std::filesystem::path> candidates;
  for (const std::string& line : lines) {
    if (auto candidate = caption_candidate(line)) {
      // yt-dlp names files relative to its working folder, the output folder.
      candidates.push_back(candidate->is_absolute() ? std::move(*candidate) : folder / *candidate);
    }
  }
  // Later lines are tried first, so the last file named that exists and fits the language wins.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*it, ec) && is_caption_file_for_language(*it, language)) {
      return *it;
    }
  }

  // Fallback: every matching .srt file in the folder; an error while iterating stops the scan and
  // keeps what was found so far.
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fmt::format("无法读取输出目录：{}", ec.message()));
  std::vector<std::pair<std::filesystem::path, std::optional<std::filesystem::file_time_type>>> found;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::filesystem::path path = folder / it->path().filename();
    if (!is_caption_file_for_language(path, language)) continue;
    auto time = write_time(path);
    found.emplace_back(std::move(path), time);
  }
  // Files without a write time sort first, so the last entry is the newest file whose time could
  // be read.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (!a.second || !b.second) return !a.second && b.second;
    return *a.second < *b.second;
  });
  if (found.empty()) return std::unexpected(fmt::format("没有找到 {} 的 SRT 字幕", language));
  // The newest match is taken.
  return found.back().first;
}

}  // namespace korvinta::download

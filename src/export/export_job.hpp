// The export: a local video becomes an MP4 with its subtitles burned in or
// carried as a subtitle track, a logo in a corner and, optionally, a dubbed
// sound track, in one ffmpeg run.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/event_sink.hpp"
#include "export/export_progress.hpp"
#include "files/output_ledger.hpp"
#include "files/output_place.hpp"
#include "media/probe.hpp"
#include "process/job_slot.hpp"

namespace korvinta::media {
class ProbeCache;
}

namespace korvinta::exporter {

// What export_video is asked to do (its twenty-one arguments; their keys are
// in the command's field table).
struct ExportRequest {
  std::string video_path;
  std::optional<std::string> srt_path;
  std::optional<std::string> srt_text;
  std::optional<std::string> svg_path;
  bool bundled_logo = false;
  std::string output_path;
  std::uint32_t font_size = 22;
  std::uint32_t subtitle_margin = 48;
  std::uint32_t subtitle_margin_left = 24;
  std::uint32_t subtitle_margin_right = 24;
  std::string subtitle_font = "microsoft-yahei";
  std::string subtitle_align = "center";
  std::string subtitle_color = "#ffffff";
  bool subtitle_outline = true;
  std::string subtitle_outline_color = "#000000";
  std::string logo_position = "top-right";
  double logo_width_percent = 14;
  double logo_opacity = 0.9;
  std::uint32_t logo_margin = 32;
  std::optional<std::string> logo_color;
  std::optional<std::string> audio_path;
  // "burn" (absent: the same) or "track" (subtitle_mode_from).
  std::optional<std::string> subtitle_mode;
  // The identity of the file at output_path the user agreed to replace
  // (files::agreed_replacement); none: nothing there is replaced.
  std::optional<std::string> overwrite_id;
};

struct ExportedVideo {
  std::string path;
  std::uint64_t bytes = 0;
  // Where the export went and what it is: "fileId", and "takenPath" when
  // another file held the name asked for.
  files::PlacedFile placed;
};
nlohmann::ordered_json to_json(const ExportedVideo& video);

// Absent for absent; else the text without surrounding Unicode white space,
// absent when nothing is left.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

// Audio codecs an MP4 takes as they are: aac, mp3, ac3, mp2, eac3.
bool is_mp4_copyable_audio_codec(std::string_view codec);
// Video codecs an MP4 takes as they are, which common players play there:
// h264, hevc, av1, vp9, mpeg4.
bool is_mp4_copyable_video_codec(std::string_view codec);

// How the cues go into the export: drawn into the picture, or as a subtitle
// stream that the viewer's player draws and can switch off. A track leaves
// the picture as it is, so without a logo the video stream is copied.
enum class SubtitleMode { kBurn, kTrack };
// "burn" or "track"; absent reads as "burn". Any other text is refused.
std::expected<SubtitleMode, std::string> subtitle_mode_from(const std::optional<std::string>& text);

// The subtitle track's language (ISO 639-2) and its title: "中英双语" for a
// bilingual subtitle file (subtitle::is_bilingual_subtitle_path), else "中文".
inline constexpr std::string_view kSubtitleTrackLanguage = "chi";
std::string_view subtitle_track_title(bool bilingual);

// The error text with the hint for an ffmpeg built without libass when it
// names "No such filter" and "subtitles".
std::string explain_missing_subtitles_filter(std::string_view error);
std::string explain_ffmpeg_export_error(std::string_view error);
std::string format_create_export_dir_error(const std::error_code& error);
// "无法写入导出文件：{}": the file ffmpeg writes could not be made beside the
// output, or not renamed into its place.
std::string format_export_file_error(std::string_view error);

// What the probe of the dub track says for the export: nothing when the file
// holds an audio stream; else the text that ends the job ("已取消" of a
// cancelled probe as it is). A file ffprobe cannot read holds no audio that
// ffmpeg could use either.
std::optional<std::string> dub_track_error(const std::expected<media::MediaInfo, std::string>& probe);

// The subtitle file the export burns in, written from the program's own
// reading of `text` (parse_srt), so that the video shows the cues the cue
// list shows whatever ffmpeg's reader would make of the timing lines as the
// file has them: one entry per cue, numbered from 1, its times written
// HH:MM:SS,mmm, its text lines as read with a space of no width wherever a
// line may wrap (subtitle_wrap.hpp), so that the renderer wraps a long
// Chinese line inside the frame. Empty when the text holds no entry.
//
// A bilingual file (Chinese over the original) is burned as bilingual
// subtitles are drawn: given `original_size`, every line of a cue after its
// first is drawn at that size (in the style's units), by a size tag at the
// start of the second line that the renderer keeps to the end of the cue.
std::string burn_in_srt(std::string_view text, std::optional<double> original_size = std::nullopt);
// The original's size in a bilingual burn, of the Chinese size.
inline constexpr double kBilingualOriginalScale = 0.75;
// Put in front of a text line that ffmpeg's reader could take for a timing
// line: a brace block with no tag, which the renderer draws as nothing.
inline constexpr std::string_view kTimingLineGuard = "{ }";

// The subtitle file the export puts in as a track: the entries of
// burn_in_srt with their text lines as read, and no marks for a renderer (a
// track keeps its text as text: the player lays it out). A track shows one
// entry at a time, so where cues overlap the time is cut at every start and
// end, and each piece holds the lines of all the cues running then, in file
// order. A text line that ffmpeg's reader could take for a timing line gets
// an empty italic span in front, which the track's encoder drops.
std::string track_srt(std::string_view text);
inline constexpr std::string_view kTrackTimingLineGuard = "<i></i>";

// How the subtitle file handed to ffmpeg is written: for a burn or a track,
// and for a burn the size of a bilingual file's original lines.
struct SubtitleFileForm {
  SubtitleMode mode = SubtitleMode::kBurn;
  std::optional<double> original_size;
};

// Writes the text to `destination` (replaced whole) as burn_in_srt or
// track_srt gives it for the form; refuses a text without any entry.
std::expected<void, std::string> write_checked_srt(std::string_view text, const std::filesystem::path& destination,
                                                   const SubtitleFileForm& form = {});
// Reads, decodes and checks the user's subtitle file, then writes it as above.
std::expected<void, std::string> prepare_subtitle_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination,
                                                       const SubtitleFileForm& form = {});

// The request after its checks: absolute paths, clamped numbers.
struct ExportPlan {
  std::filesystem::path video;
  std::filesystem::path output;  // as trimmed: already absolute
  std::optional<std::filesystem::path> dub;
  std::optional<std::string> subtitle_text;
  std::optional<std::filesystem::path> subtitle_file;
  std::optional<std::filesystem::path> svg_file;
  bool logo = false;  // a user SVG or the built-in logo
  std::uint32_t font_size = 22;
  std::uint32_t margin_v = 0, margin_l = 0, margin_r = 0;
  double logo_width_percent = 14;
  double logo_opacity = 0.9;
  std::uint32_t logo_margin = 0;
  std::string logo_position;
  std::optional<std::string> logo_color;  // checked "#RRGGBB" text
  SubtitleMode subtitle_mode = SubtitleMode::kBurn;
  // The subtitle file the page names is a bilingual one (its edited text
  // is what srtText holds).
  bool bilingual = false;
};

// The checks that need no tool: something to do, the video, the output path
// and its extension, the output against every file the export reads (the
// video, the dub, the subtitle file, the logo file), the dub, the subtitle
// mode, the clamps and the logo colour. Creates the output folder.
std::expected<ExportPlan, std::string> plan_export(const ExportRequest& request);

// The work file "subs.srt" as the export's subtitle stream.
struct SubtitleTrack {
  std::string title;
};

// What decides ffmpeg's argument list.
struct ExportArgs {
  std::filesystem::path video;
  bool logo = false;
  std::optional<std::filesystem::path> dub;
  // The picture's filter graph, re-encoded; none: the first video stream is
  // copied as it is.
  std::optional<std::string> filter_graph;
  std::optional<std::string> audio_codec;
  std::optional<double> duration;
  std::filesystem::path output;
  std::optional<SubtitleTrack> subtitle_track;
};
std::vector<std::string> build_export_args(const ExportArgs& args);

// What the export needs from around it; the defaults are the tool lookup, the
// work folder, the job runner and the steady clock.
struct ExportTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};
struct ExportEnvironment {
  std::function<std::expected<ExportTools, std::string>()> tools;
  std::function<std::expected<std::filesystem::path, std::string>()> work_dir;
  SteadyClock now = std::chrono::steady_clock::now;
  // The probes the page's probe_media left: an unchanged video is not probed
  // again. None: every export probes its video.
  std::shared_ptr<media::ProbeCache> probes;
  // Where ffmpeg's temporary output is written down until it is committed;
  // none (or one that fails) keeps no record.
  std::function<std::expected<files::OutputLedger, std::string>()> ledger;
  // Where a finished export goes when its folder refused it; none: the
  // application's own (platform::kept_outputs_dir).
  std::function<std::expected<std::filesystem::path, std::string>()> kept_dir;
};
ExportEnvironment default_export_environment();

// The export job's body; the caller holds the job slot.
std::expected<ExportedVideo, std::string> export_video_job(const AppHandle& app, JobState& state,
                                                           const ExportRequest& request,
                                                           const ExportEnvironment& environment);

}  // namespace korvinta::exporter

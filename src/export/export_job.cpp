#include "export/export_job.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <queue>
#include <set>
#include <span>

#include "common/file_names.hpp"
#include "common/job_control.hpp"
#include "common/lines.hpp"
#include "common/numbers.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "export/filter_graph.hpp"
#include "export/subtitle_wrap.hpp"
#include "files/atomic_file.hpp"
#include "files/output_failure.hpp"
#include "files/same_file.hpp"
#include "subtitle/srt_file.hpp"
#include "svg_raster/svg_raster.hpp"

namespace korvinta::exporter {
namespace {

namespace fs = std::filesystem;
using Error = std::unexpected<std::string>;

bool has_extension(const fs::path& path, std::string_view extension) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return common::ascii_iequals(std::string_view(name).substr(dot + 1), extension);
}

fs::path absolute_path(const std::string& text) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(text), ec);
  return ec ? fs::path(text) : p;
}

}  // namespace

nlohmann::ordered_json to_json(const ExportedVideo& video) {
  nlohmann::ordered_json out;
  out["path"] = video.path;
  out["bytes"] = video.bytes;
  files::add_placed_file(out, video.placed);
  return out;
}

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = common::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_mp4_copyable_audio_codec(std::string_view codec) {
  return codec == "aac" || codec == "mp3" || codec == "ac3" || codec == "mp2" || codec == "eac3";
}

bool is_mp4_copyable_video_codec(std::string_view codec) {
  return codec == "h264" || codec == "hevc" || codec == "av1" || codec == "vp9" || codec == "mpeg4";
}

std::expected<SubtitleMode, std::string> subtitle_mode_from(const std::optional<std::string>& text) {
  if (!text || *text == "burn") return SubtitleMode::kBurn;
  if (*text == "track") return SubtitleMode::kTrack;
  return Error("字幕方式只能是 burn 或 track");
}

std::string_view subtitle_track_title(bool bilingual) { return bilingual ? "中英双语" : "中文"; }

std::string explain_missing_subtitles_filter(std::string_view error) {
  if (error.find("No such filter") != std::string_view::npos && error.find("subtitles") != std::string_view::npos) {
    return fmt::format("{}\n\n当前 ffmpeg 没有字幕滤镜。请安装带 libass 的完整版，或在左侧重新指定 ffmpeg。", error);
  }
  return std::string(error);
}

std::string explain_ffmpeg_export_error(std::string_view error) { return explain_missing_subtitles_filter(error); }

std::string format_create_export_dir_error(const std::error_code& error) {
  return fmt::format("无法创建导出目录：{}", error.message());
}

namespace {

// One entry of the SRT file handed to ffmpeg. ffmpeg's reader starts a new
// entry at any line that reads as a timing line, blank line before it or
// not: `guard`, markup that shows nothing, in front keeps such a line of the
// text as text.
void append_entry(std::string& out, std::uint32_t number, double start, double end, std::string_view text,
                  std::string_view guard) {
  out += fmt::format("{}\n{} --> {}\n", number, subtitle::format_srt_timestamp(start),
                     subtitle::format_srt_timestamp(end));
  for (const std::string_view line : common::lines(text)) {
    if (line.find("-->") != std::string_view::npos) out += guard;
    out += line;
    out += '\n';
  }
  out += '\n';
}

// Whether the text has a "{" with no "}" after it.
bool ends_inside_braces(std::string_view text) {
  const size_t open = text.rfind('{');
  return open != std::string_view::npos && text.find('}', open) == std::string_view::npos;
}

std::string joined_lines(std::span<const std::string_view> lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

struct TimedText {
  double start = 0;
  double end = 0;
  std::string text;
};

// A subtitle track shows one sample at a time: where cues overlap, the MP4
// writer would cut the earlier one short at the later one's start. The
// timeline is therefore cut wherever a cue begins or ends, and each piece
// shows the text of every cue running then, in file order, one below the
// other (as the burn shows them all). Cues that overlap nothing stay as
// they are.
std::vector<TimedText> without_overlaps(std::vector<TimedText> cues) {
  std::vector<double> times;
  times.reserve(cues.size() * 2);
  for (const auto& cue : cues) times.insert(times.end(), {cue.start, cue.end});
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::vector<size_t> by_start(cues.size());
  for (size_t i = 0; i < cues.size(); ++i) by_start[i] = i;
  std::ranges::stable_sort(by_start, {}, [&](size_t i) { return cues[i].start; });
  using Ending = std::pair<double, size_t>;
  std::priority_queue<Ending, std::vector<Ending>, std::greater<>> endings;
  std::set<size_t> running;  // by place in the file
  std::vector<TimedText> pieces;
  size_t next = 0;
  for (size_t i = 0; i + 1 < times.size(); ++i) {
    const double at = times[i];
    while (!endings.empty() && endings.top().first <= at) {
      running.erase(endings.top().second);
      endings.pop();
    }
    for (; next < by_start.size() && cues[by_start[next]].start <= at; ++next) {
      running.insert(by_start[next]);
      endings.emplace(cues[by_start[next]].end, by_start[next]);
    }
    if (running.empty()) continue;
    std::string text;
    for (const size_t cue : running) {
      if (!text.empty()) text += '\n';
      text += cues[cue].text;
    }
    if (!pieces.empty() && pieces.back().end == at && pieces.back().text == text) {
      pieces.back().end = times[i + 1];
    } else {
      pieces.push_back({at, times[i + 1], std::move(text)});
    }
  }
  return pieces;
}

}  // namespace

std::string burn_in_srt(std::string_view text, std::optional<double> original_size) {
  // Written with a blank after the brace, as the wrap marks are: ffmpeg's
  // reader passes such a block on to the renderer.
  const std::string size_tag = original_size ? fmt::format("{{ \\fs{}}}", *original_size) : std::string();
  std::string out;
  std::uint32_t number = 0;
  std::string shown;
  subtitle::for_each_srt_cue(text, [&](const subtitle::SrtCueView& cue) {
    shown = with_wrap_points(joined_lines(cue.lines), kZeroWidthWrapPoint);
    if (!size_tag.empty()) {
      // After a "{" that no "}" closes, the tag's "}" would close it and
      // hide the text between them: such a cue keeps one size.
      const size_t second = shown.find('\n');
      if (second != std::string::npos && !ends_inside_braces(std::string_view(shown).substr(0, second))) {
        shown.insert(second + 1, size_tag);
      }
    }
    append_entry(out, ++number, cue.start, cue.end, shown, kTimingLineGuard);
  });
  return out;
}

std::string track_srt(std::string_view text) {
  std::vector<TimedText> cues;
  subtitle::for_each_srt_cue(text, [&](const subtitle::SrtCueView& cue) {
    cues.push_back({cue.start, cue.end, joined_lines(cue.lines)});
  });
  std::string out;
  std::uint32_t number = 0;
  for (const auto& piece : without_overlaps(std::move(cues))) {
    append_entry(out, ++number, piece.start, piece.end, piece.text, kTrackTimingLineGuard);
  }
  return out;
}

std::string format_export_file_error(std::string_view error) { return fmt::format("无法写入导出文件：{}", error); }

std::optional<std::string> dub_track_error(const std::expected<media::MediaInfo, std::string>& probe) {
  if (probe) {
    if (probe->has_audio) return std::nullopt;
  } else if (probe.error() == common::kCancelledText) {
    return probe.error();
  }
  return std::string("配音文件里没有音频");
}

std::expected<void, std::string> write_checked_srt(std::string_view text, const fs::path& destination,
                                                   const SubtitleFileForm& form) {
  const std::string srt = form.mode == SubtitleMode::kBurn ? burn_in_srt(text, form.original_size) : track_srt(text);
  if (srt.empty()) return Error("字幕里没有找到带时间轴的条目。请确认这是 SRT 文件。");
  if (auto written = files::write_file_atomic(destination, srt); !written) {
    return Error(fmt::format("无法写入临时字幕：{}", written.error()));
  }
  return {};
}

std::expected<void, std::string> prepare_subtitle_file(const fs::path& source, const fs::path& destination,
                                                       const SubtitleFileForm& form) {
  auto bytes = common::read_user_file(source, subtitle::kSubtitleFileCap, subtitle::kSubtitleLabel);
  if (!bytes) return Error(bytes.error());
  return write_checked_srt(subtitle::decode_subtitle_bytes(std::move(*bytes)), destination, form);
}

std::expected<ExportPlan, std::string> plan_export(const ExportRequest& request) {
  ExportPlan plan;
  plan.subtitle_text = trim_to_option(request.srt_text);
  const auto srt_path = trim_to_option(request.srt_path);
  const auto svg_path = trim_to_option(request.svg_path);
  const auto audio_path = trim_to_option(request.audio_path);
  if (!plan.subtitle_text && !srt_path && !svg_path && !request.bundled_logo) return Error("请至少选择字幕或 Logo");
  auto mode = subtitle_mode_from(request.subtitle_mode);
  if (!mode) return Error(mode.error());
  plan.subtitle_mode = *mode;
  // The page sends the edited cues of a file beside its name: the name says
  // what the text is.
  plan.bilingual = srt_path && subtitle::is_bilingual_subtitle_path(*srt_path);

  // ffmpeg runs in the work folder, so every path it is given is absolute,
  // resolved here against the program's folder like the checks below.
  std::error_code ec;
  plan.video = absolute_path(std::string(common::trim_unicode(request.video_path)));
  if (common::is_blank(request.video_path) || !fs::is_regular_file(plan.video, ec)) return Error("找不到视频文件");

  plan.output = fs::path(std::string(common::trim_unicode(request.output_path)));
  if (!plan.output.is_absolute()) return Error("导出路径需要是完整路径");
  if (!has_extension(plan.output, "mp4")) return Error("导出文件需要是 .mp4");
  if (auto too_long = common::check_path_length(plan.output)) return Error(std::move(*too_long));
  if (files::same_file(plan.output, plan.video)) return Error("导出路径不能和原视频相同");
  // A folder of that name would fail only once the whole video is encoded.
  if (auto refused = files::output_name_refusal(plan.output)) return Error(std::move(*refused));

  if (audio_path) {
    plan.dub = absolute_path(*audio_path);
    if (!fs::is_regular_file(*plan.dub, ec) || ::access(plan.dub->c_str(), R_OK) != 0) return Error("找不到配音文件");
    if (files::same_file(*plan.dub, plan.output) || files::same_file(*plan.dub, plan.video)) {
      return Error("配音文件不能和视频或导出文件相同");
    }
  }
  // The subtitle file and the logo file are read before ffmpeg starts, but
  // the export takes the output's name, and through a link of that name the
  // file it points to: neither may be one of them. A file the export does
  // not read (srtPath beside srtText) does not count.
  if (!plan.subtitle_text && srt_path) {
    plan.subtitle_file = absolute_path(*srt_path);
    if (files::same_file(plan.output, *plan.subtitle_file)) return Error("导出路径不能和字幕文件相同");
  }
  if (svg_path) {
    plan.svg_file = absolute_path(*svg_path);
    if (files::same_file(plan.output, *plan.svg_file)) return Error("导出路径不能和 Logo 文件相同");
  }

  const fs::path parent = plan.output.parent_path();
  if (parent.empty()) return Error("导出目录无效");
  fs::create_directories(parent, ec);
  if (ec) return Error(files::output_folder_problem(ec.value(), parent).value_or(format_create_export_dir_error(ec)));

  plan.font_size = std::clamp<std::uint32_t>(request.font_size, 12, 72);
  plan.margin_v = std::min<std::uint32_t>(request.subtitle_margin, 400);
  plan.margin_l = std::min<std::uint32_t>(request.subtitle_margin_left, 400);
  plan.margin_r = std::min<std::uint32_t>(request.subtitle_margin_right, 400);
  // NaN is no number of the page; it takes the smallest value.
  plan.logo_width_percent =
      std::isnan(request.logo_width_percent) ? 4 : std::clamp(request.logo_width_percent, 4.0, 40.0);
  plan.logo_opacity = std::isnan(request.logo_opacity) ? 0.15 : std::clamp(request.logo_opacity, 0.15, 1.0);
  plan.logo_margin = std::min<std::uint32_t>(request.logo_margin, 400);
  plan.logo_position = parse_logo_position(request.logo_position);

  if (const auto colour = trim_to_option(request.logo_color)) {
    if (auto parsed = svg_raster::parse_logo_color(*colour); !parsed) return Error(parsed.error());
    plan.logo_color = colour;
  }

  plan.logo = svg_path.has_value() || request.bundled_logo;
  return plan;
}

std::vector<std::string> build_export_args(const ExportArgs& a) {
  std::vector<std::string> args{"-y", "-hide_banner", "-i", a.video.string()};
  if (a.logo) args.insert(args.end(), {"-i", "logo.png"});
  if (a.dub) args.insert(args.end(), {"-i", a.dub->string()});
  // The subtitles come last, so that the logo and the dub keep their numbers.
  const int subtitle_input = 1 + (a.logo ? 1 : 0) + (a.dub ? 1 : 0);
  if (a.subtitle_track) args.insert(args.end(), {"-f", "srt", "-i", "subs.srt"});
  if (a.filter_graph) {
    args.insert(args.end(), {"-filter_complex", *a.filter_graph, "-map", "[vout]", "-c:v", "libx264", "-preset",
                             "veryfast", "-crf", "18", "-pix_fmt", "yuv420p"});
  } else {
    args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
  }
  if (!a.dub) {
    args.insert(args.end(), {"-map", "0:a?"});
    if (a.audio_codec) {
      if (is_mp4_copyable_audio_codec(*a.audio_codec)) {
        args.insert(args.end(), {"-c:a", "copy"});
      } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
      }
    }
  } else {
    args.insert(args.end(), {"-map", fmt::format("{}:a:0", a.logo ? 2 : 1), "-c:a", "aac", "-b:a", "192k"});
    if (a.duration && *a.duration > 0) args.insert(args.end(), {"-t", common::format_fixed(*a.duration, 3)});
  }
  if (a.subtitle_track) {
    // An MP4 keeps a track's title in two places: its own name, which
    // QuickTime and VLC show, and its handler's name, which players built
    // on ffmpeg show. Shown from the start; the viewer switches it off.
    const std::string& title = a.subtitle_track->title;
    args.insert(args.end(), {"-map", fmt::format("{}:s:0", subtitle_input), "-c:s", "mov_text", "-metadata:s:s:0",
                             fmt::format("language={}", kSubtitleTrackLanguage), "-metadata:s:s:0", "title=" + title,
                             "-metadata:s:s:0", "handler_name=" + title, "-disposition:s:0", "default"});
  }
  args.insert(args.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", a.output.string()});
  return args;
}

}  // namespace korvinta::exporter

/*
 * Turns subtitle cues into the lines dub.py speaks, writes its JSON job file and reads its output
 * lines as job progress. collect_speech_lines gives one untimed line per cue with text;
 * build_timed_lines groups neighbouring cues and stamps each group with its first cue's start.
 * render_dub_job names each line's clip by its index and, for a timed job, hands over each line's
 * start and the next line's start. parse_dub_script_line turns each line dub.py prints into a
 * progress event for kPhase.
 */
#include "omnivoice/dub_plan.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/numbers.hpp"
#include "common/text.hpp"
#include "files/same_file.hpp"
#include "omnivoice/environment.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {
namespace fs = std::filesystem;

namespace {

// A pause longer than kGroupGap seconds, or a group already holding kGroupSize cues, starts a new
// group; groups starting within kMergeWindow seconds of the previous line's start are merged into
// it.
constexpr double kGroupGap = 1.2;
constexpr std::size_t kGroupSize = 3;
constexpr double kMergeWindow = 0.05;
// Text ending in any of these needs no "。" before the next cue's text; a merge of lines checks the
// narrower kSentenceMarks.
constexpr std::string_view kJoinMarks[] = {"。", "！", "？", "!", "?", "…", "，", ",", "、", "；", ";", "：", ":"};
constexpr std::string_view kSentenceMarks[] = {"。", "！", "？", "!", "?", "…"};

// Line breaks are removed, not replaced by spaces, and the result is trimmed.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return std::string(common::trim_unicode(out));
}

template <std::size_t N>
bool ends_with_any(std::string_view text, const std::string_view (&marks)[N]) {
  for (auto mark : marks) {
    if (text.ends_with(mark)) return true;
  }
  return false;
}

}  // namespace

std::vector<DubLine> collect_speech_lines(const std::vector<DubCue>& cues) {
  std::vector<DubLine> lines;
  for (const auto& cue : cues) {
    std::string text = without_line_breaks(cue.text);
    if (!text.empty()) lines.push_back({std::move(text), 0.0});
  }
  return lines;
}

std::string join_cue_group(const std::vector<DubCue>& group) {
  std::string text;
  for (const auto& cue : group) {
    const std::string piece = without_line_breaks(cue.text);
    if (piece.empty()) continue;
    // A full stop keeps the cues as separate sentences when the spoken text would otherwise run
    // on; "好" then "走吧" gives "好。走吧".
    if (!text.empty() && !ends_with_any(text, kJoinMarks)) text += "。";
    text += piece;
  }
  return text;
}

// Cues at 0–1, 1.5–2, 2.1–3 and 3.5–4 s: the gaps 0.5 and 0.1 s stay under 1.2 s, so the first
// three form one line at 0, and the fourth starts a line at 3.5 because the group is full.
std::vector<DubLine> build_timed_lines(const std::vector<DubCue>& cues) {
  std::vector<DubLine> grouped;
  std::vector<DubCue> group;
  auto close = [&] {
    if (group.empty()) return;
    // Negative starts become 0, so several such groups all start at 0 and merge below.
    grouped.push_back({join_cue_group(group), std::max(group.front().start, 0.0)});
    group.clear();
  };
  for (const auto& cue : cues) {
    // Cues with non-finite times are dropped here, which is why cue_times_within lets them pass.
    if (common::is_blank(cue.text) || !std::isfinite(cue.start) || !std::isfinite(cue.end)) continue;
    if (!group.empty() && (group.size() >= kGroupSize || cue.start - group.back().end > kGroupGap)) close();
    group.push_back(cue);
  }
  close();

  std::vector<DubLine> lines;
  for (auto& line : grouped) {
    // A cue of line breaks only is blank too, so every group has text.
    if (line.text.empty()) continue;
    if (!lines.empty() && line.start <= lines.back().start + kMergeWindow) {
      if (!ends_with_any(lines.back().text, kSentenceMarks)) lines.back().text += "。";
      lines.back().text += line.text;
      continue;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool cue_times_within(const std::vector<DubCue>& cues, double limit) {
  // Only finite times are checked against the limit.
  const auto within = [limit](double seconds) { return !std::isfinite(seconds) || seconds <= limit; };
  return std::ranges::all_of(cues, [&](const DubCue& cue) { return within(cue.start) && within(cue.end); });
}

std::optional<std::string_view> output_overwrites_input(const std::string& output, const std::string& video,
                                                        const std::string& reference) {
  // The video is checked before the reference, so an output matching both reports the video.
  if (!video.empty() && files::same_file(output, video)) return kOverwritesVideoText;
  if (!reference.empty() && files::same_file(output, reference)) return kOverwritesReferenceText;
  return std::nullopt;
}

std::string clip_name(std::size_t index) {
  std::string digits = std::to_string(index);
  // Padded to four digits: 7 gives "0007.wav"; 12345 keeps all five digits.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits + ".wav";
}

// Any voice other than "clone" or "male" becomes "female".
std::string_view dub_voice(std::string_view voice) {
  if (voice == "clone") return "clone";
  if (voice == "male") return "male";
  return "female";
}

std::string first_characters(std::string_view text, std::size_t count) {
  size_t at = 0;
  // Counts UTF-8 characters rather than bytes, stepping past at least one byte each time, so a
  // character is never cut.
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    at = common::utf8_boundary_forward(text, at + 1);
  }
  return std::string(text.substr(0, at));
}

std::expected<std::string, std::string> render_dub_job(const DubJobFile& job, const std::vector<DubLine>& lines,
                                                       const fs::path& dub_dir) {
  // nlohmann::json keeps object keys sorted, as the job file wants them.
  nlohmann::json doc;
  doc["voice"] = job.voice;
  doc["ffmpeg"] = job.ffmpeg;
  if (!job.language.empty()) doc["language"] = job.language;
  if (job.ref_audio) doc["ref_audio"] = *job.ref_audio;
  if (job.ref_text) doc["ref_text"] = *job.ref_text;
  if (job.cache) doc["cache"] = {{"dir", job.cache->dir}, {"model", job.cache->model}, {"voice", job.cache->voice}};
  nlohmann::json items = nlohmann::json::array();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    nlohmann::json item;
    item["text"] = lines[i].text;
    item["out"] = (dub_dir / clip_name(i)).string();
    if (job.timed) {
      item["start"] = lines[i].start;
      // The last line has a null "next".
      item["next"] = i + 1 < lines.size() ? nlohmann::json(lines[i + 1].start) : nlohmann::json(nullptr);
    }
    items.push_back(std::move(item));
  }
  doc["items"] = std::move(items);
  try {
    // dump throws on strings that are not valid UTF-8; that error becomes the error text.
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void parse_dub_script_line(const AppHandle& app, std::string_view line, std::size_t line_count) {
  const std::string_view trimmed = common::trim_unicode(line);
  if (trimmed.size() >= 10 && trimmed.starts_with("KV_STATUS ")) {
    process::emit_job_progress(app, kPhase, std::nullopt, trimmed.substr(10));
    return;
  }
  if (trimmed.size() >= 12 && trimmed.starts_with("KV_PROGRESS ")) {
    std::vector<std::string_view> words;
    std::string_view rest = trimmed.substr(12);
    // Only the first two whitespace-separated words are taken; anything after them is ignored.
    while (!rest.empty() && words.size() < 2) {
      const size_t begin = rest.find_first_not_of(" \t\r\n\v\f");
      if (begin == std::string_view::npos) break;
      rest.remove_prefix(begin);
      const size_t end = std::min(rest.find_first_of(" \t\r\n\v\f"), rest.size());
      words.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    if (words.size() == 2) {
      const auto index = common::parse_double(words[0]);
      const auto total = common::parse_double(words[1]);
      if (index && total && *total > 0) {
        const auto shown = [](double v) { return std::to_string(common::clamp_to<std::uint32_t>(std::trunc(v))); };
        // Generation fills 8 to 78 percent: clip 3 of 10 gives 3/10*70+8 = 29. A malformed or
        // zero-total line falls through to the download check.
        process::emit_job_progress(app, kPhase, *index / *total * 70.0 + 8.0,
                                   "正在生成配音 " + shown(*index) + "/" + shown(*total));
        return;
      }
    }
  }
  if (trimmed.find("Downloading") != std::string_view::npos || trimmed.find("Fetching") != std::string_view::npos) {
    // Model download output carries no percentage, so only the message is updated, with the line
    // count passed in.
    process::emit_job_progress(app, kPhase, std::nullopt, "正在下载语音模型… 共 " + std::to_string(line_count) + " 段");
  }
}

}  // namespace korvinta::omnivoice

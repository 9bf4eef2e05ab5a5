#include "subtitle_ai/bilingual.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>

#include "common/file_names.hpp"
#include "common/text.hpp"
#include "subtitle/srt_file.hpp"
#include "subtitle_ai/merge.hpp"

namespace korvinta::subtitle_ai {

namespace {

constexpr std::string_view kChineseTag = ".zh";

// `name` without `ending` (ASCII letters in any case) when it ends so after
// at least one character.
std::string_view without_ending(std::string_view name, std::string_view ending) {
  if (name.size() <= ending.size()) return name;
  const std::string_view tail = name.substr(name.size() - ending.size());
  return common::ascii_iequals(tail, ending) ? name.substr(0, name.size() - ending.size()) : name;
}

// The text on one line, as the SRT writer puts it (line breaks as blanks).
std::string one_line(std::string_view text) {
  std::string line(text);
  std::ranges::replace_if(
      line, [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return line;
}

// Appends each line of `text` to the running original text.
void append_lines(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    append_joined(out, common::trim_unicode(text.substr(at, end - at)));
    at = end + 1;
  }
}

// How long [a_start, a_end) and [b_start, b_end) share, in milliseconds.
std::int64_t shared_ms(std::int64_t a_start, std::int64_t a_end, std::int64_t b_start, std::int64_t b_end) {
  return std::max<std::int64_t>(std::min(a_end, b_end) - std::max(a_start, b_start), 0);
}

// The cues of `chinese` by start: a chunk's output as a rule, so no work.
std::vector<std::size_t> by_start(std::span<const TimedCue> chinese) {
  std::vector<std::size_t> order(chinese.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!std::ranges::is_sorted(chinese, {}, &TimedCue::start_ms)) {
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return chinese[i].start_ms; });
  }
  return order;
}

// The Chinese cue a source cue [s, e) goes with, as original_texts says.
std::optional<std::size_t> home_of(std::span<const TimedCue> chinese, const std::vector<std::size_t>& order,
                                   std::int64_t s, std::int64_t e) {
  const auto start_of = [&](std::size_t i) { return chinese[i].start_ms; };
  // Cues end by the next one's start, save those that start together: the
  // cues that can hold a time are the group that starts last at or before it.
  const std::int64_t mid = std::midpoint(s, e);
  auto after = std::ranges::upper_bound(order, mid, {}, start_of);
  std::optional<std::size_t> found;
  for (auto it = after; it != order.begin();) {
    --it;
    if (start_of(*it) != start_of(*(after - 1))) break;
    if (mid < chinese[*it].end_ms) found = *it;  // walking back: the last found is the first in order
  }
  if (found) return found;

  // The cue it overlaps most: cues that start before its end, back to the
  // group that starts at or before its start (the ones before that end by then).
  std::int64_t most = 0;
  const auto before_end = std::ranges::lower_bound(order, e, {}, start_of);
  std::optional<std::int64_t> last_group;
  for (auto it = before_end; it != order.begin();) {
    --it;
    const TimedCue& cue = chinese[*it];
    if (last_group && cue.start_ms != *last_group) break;
    if (cue.start_ms <= s) last_group = cue.start_ms;
    const std::int64_t shared = shared_ms(s, e, cue.start_ms, cue.end_ms);
    if (shared > 0 && shared >= most) {
      most = shared;
      found = *it;
    }
  }
  return found;
}

}  // namespace

std::string bilingual_output_path(std::string_view output_path) {
  const std::filesystem::path path{std::string(output_path)};
  const std::string name = path.filename().string();
  std::string_view stem = name;
  if (subtitle::has_srt_extension(path)) stem = stem.substr(0, stem.rfind('.'));
  stem = without_ending(stem, kChineseTag);
  return (path.parent_path() / common::fit_file_name(stem, subtitle::kBilingualSubtitleSuffix)).string();
}

std::vector<std::string> original_texts(std::span<const TimedCue> chinese, std::span<const TidyCue> sources) {
  std::vector<std::string> originals(chinese.size());
  if (chinese.empty()) return originals;
  const std::vector<std::size_t> order = by_start(chinese);
  for (const TidyCue& source : sources) {
    const std::int64_t s = seconds_to_ms(source.start);
    const std::int64_t e = std::max(seconds_to_ms(source.end), s);
    if (auto home = home_of(chinese, order, s, e)) append_lines(originals[*home], source.text);
  }
  return originals;
}

std::vector<TimedCue> bilingual_cues(std::span<const TimedCue> chinese, std::span<const TidyCue> sources,
                                     bool as_it_came) {
  std::vector<std::string> originals =
      as_it_came ? std::vector<std::string>(chinese.size()) : original_texts(chinese, sources);
  std::vector<TimedCue> cues;
  cues.reserve(chinese.size());
  for (std::size_t i = 0; i < chinese.size(); ++i) {
    std::string text = one_line(chinese[i].text);
    if (!originals[i].empty() && originals[i] != text) {
      text += '\n';
      text += originals[i];
    }
    cues.push_back(TimedCue{std::move(text), chinese[i].start_ms, chinese[i].end_ms});
  }
  return cues;
}

}  // namespace korvinta::subtitle_ai

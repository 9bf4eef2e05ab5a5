#include "subtitle_ai/merge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace korvinta::subtitle_ai {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) == (b < 0) ? kMax : kMin;
  return out;
}

bool usable_time(const std::optional<double>& t) { return t.has_value() && std::isfinite(*t); }

// The model's timing when every cue is well formed and the result stays in
// the chunk's window; nothing otherwise.
std::optional<std::vector<TimedCue>> model_timing(const std::vector<ModelCue>& model_cues, std::int64_t cs,
                                                  std::int64_t ce) {
  std::vector<TimedCue> timed;
  timed.reserve(model_cues.size());
  for (const ModelCue& cue : model_cues) {
    if (!usable_time(cue.start) || !usable_time(cue.end) || *cue.start >= *cue.end) return std::nullopt;
    const std::string_view text = common::trim_unicode(cue.text);
    if (text.empty()) continue;
    timed.push_back(TimedCue{std::string(text), seconds_to_ms(*cue.start), seconds_to_ms(*cue.end)});
  }
  if (timed.empty()) return std::nullopt;
  // Models answer in order as a rule; the sort is then no work at all.
  if (!std::ranges::is_sorted(timed, {}, &TimedCue::start_ms)) std::ranges::stable_sort(timed, {}, &TimedCue::start_ms);
  for (std::size_t i = 0; i + 1 < timed.size(); ++i) {
    const std::int64_t next_start = timed[i + 1].start_ms;
    if (next_start > timed[i].start_ms && next_start < timed[i].end_ms) timed[i].end_ms = next_start;
  }
  std::erase_if(timed, [](const TimedCue& cue) { return cue.end_ms <= cue.start_ms; });
  if (timed.empty()) return std::nullopt;
  const TimedCue& first = timed.front();
  const TimedCue& last = timed.back();
  const bool inside = first.start_ms >= sat_sub(cs, kEarlyStartMs) && first.start_ms <= ce && last.end_ms >= cs &&
                      last.end_ms <= sat_add(ce, kLateEndMs);
  if (!inside) return std::nullopt;
  return timed;
}

}  // namespace

std::int64_t seconds_to_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  return common::round_half_away<std::int64_t>(std::max(seconds, 0.0) * 1000.0);
}

std::vector<TimedCue> chunk_as_it_came(std::span<const TidyCue> chunk) {
  std::vector<TimedCue> cues;
  cues.reserve(chunk.size());
  for (const TidyCue& cue : chunk) cues.push_back(TimedCue{cue.text, seconds_to_ms(cue.start), seconds_to_ms(cue.end)});
  return cues;
}

std::vector<std::string> chunk_text_pieces(std::span<const TidyCue> chunk) {
  std::string joined;
  for (const TidyCue& cue : chunk) {
    const std::string_view text = common::trim_unicode(cue.text);
    if (text.empty()) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += text;
  }
  std::vector<std::string> pieces = split_cue_text(joined);
  for (std::string& piece : pieces) common::trim_unicode_in_place(piece);
  std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
  return pieces;
}

ChunkMerge merge_chunk_result(const std::vector<ModelCue>& model_cues, std::span<const TidyCue> chunk) {
  if (chunk.empty()) return {};
  const std::int64_t cs = seconds_to_ms(chunk.front().start);
  const std::int64_t ce = seconds_to_ms(chunk.back().end);
  if (auto timed = model_timing(model_cues, cs, ce)) return ChunkMerge{std::move(*timed), false};

  std::vector<std::string> texts;
  for (const ModelCue& cue : model_cues) {
    const std::string_view text = common::trim_unicode(cue.text);
    if (!text.empty()) texts.emplace_back(text);
  }
  if (texts.empty()) texts = chunk_text_pieces(chunk);
  return ChunkMerge{retime_by_reading_time(std::move(texts), cs, ce), true};
}

std::vector<TimedCue> retime_by_reading_time(std::vector<std::string> texts, std::int64_t cs, std::int64_t ce) {
  const auto h = static_cast<std::int64_t>(texts.size());
  if (h == 0) return {};
  std::vector<std::int64_t> reading(texts.size());
  std::int64_t w = 0;
  for (std::size_t m = 0; m < texts.size(); ++m) {
    reading[m] = estimate_cue_duration_ms(texts[m]);
    w = sat_add(w, reading[m]);
  }
  w = std::max<std::int64_t>(w, 1);
  const std::int64_t window_end = std::max(sat_add(cs, h), ce);
  const std::int64_t span = sat_sub(window_end, cs);

  std::vector<TimedCue> out;
  out.reserve(texts.size());
  std::int64_t start = cs;
  std::int64_t read_so_far = 0;
  for (std::size_t m = 0; m < texts.size(); ++m) {
    const auto mi = static_cast<std::int64_t>(m);
    std::int64_t end = 0;
    if (w <= span) {
      end = sat_add(start, reading[m]);
    } else if (mi == h - 1) {
      end = window_end;
    } else {
      read_so_far = sat_add(read_so_far, reading[m]);
      end = sat_add(cs, sat_mul(read_so_far, span) / w);
      const std::int64_t least = sat_add(start, 1);
      end = std::max(end, least);
      end = std::min(end, std::max(sat_sub(window_end, h - 1 - mi), least));
    }
    common::trim_unicode_in_place(texts[m]);
    out.push_back(TimedCue{std::move(texts[m]), start, end});
    start = end;
  }
  return out;
}

}  // namespace korvinta::subtitle_ai

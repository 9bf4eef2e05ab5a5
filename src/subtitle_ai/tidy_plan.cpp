/*
 * Turns a tidy request's raw cues into what the job sends, and its outcome into the page's JSON
 * record. The job calls clean_input_cues, order_cues, keep_readable_cues, is_mostly_foreign and
 * chunk_cues in that order on one vector. Cleaning drops cues with bad times or empty text.
 * Ordering sorts by start and trims overlaps. The language count decides whether the job
 * translates. Chunks are spans into that final vector, so it must not change or go away while they
 * are in use.
 */
#include "subtitle_ai/tidy_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "common/text.hpp"
#include "subtitle_ai/cue_text.hpp"
#include "subtitle_ai/prompt.hpp"

namespace korvinta::subtitle_ai {

nlohmann::ordered_json to_json(const TidyResult& result) {
  nlohmann::ordered_json out{{"path", result.path},
                             {"cueCount", result.cue_count},
                             {"fallback", result.fallback},
                             {"translated", result.translated},
                             {"untranslated", result.untranslated},
                             {"splitLocally", result.split_locally},
                             {"chunkCount", result.chunk_count}};
  if (result.placed) files::add_placed_file(out, *result.placed);
  if (result.bilingual) {
    // The file's own record, each key named for the bilingual file:
    // "path" → "bilingualPath".
    constexpr std::string_view kPrefix = "bilingual";
    // placed_file_record gives the same keys that add_placed_file writes for the main file; only
    // their names change here.
    const nlohmann::ordered_json record = files::placed_file_record(*result.bilingual);
    for (const auto& [key, value] : record.items()) {
      std::string name = std::string(kPrefix) + key;
      // Uppercases the first letter after the prefix, so "fileId" becomes "bilingualFileId"; a
      // letter outside a–z is left as it is.
      if (char& first = name[kPrefix.size()]; first >= 'a' && first <= 'z')
        first = static_cast<char>(first - 'a' + 'A');
      out[name] = value;
    }
  } else if (result.bilingual_error) {
    out["bilingualError"] = *result.bilingual_error;
  }
  return out;
}

std::string unreadable_replies_text(std::string_view fault, std::string_view last_reply) {
  return fmt::format("AI 服务的回复无法读取（{}），字幕没有翻译，也没有保存。最后一次回复的开头：「{}」", fault,
                     reply_excerpt(last_reply));
}

std::optional<TidyCue> clean_input_cue(const TidyCue& cue) {
  // NaN, infinite or reversed times and zero-length cues are dropped before the text is copied at
  // all.
  if (!std::isfinite(cue.start) || !std::isfinite(cue.end) || cue.start >= cue.end) return std::nullopt;
  // One string: the carriage returns go first (a byte next to one may then
  // form a character), then the ends are trimmed in place.
  std::string text;
  text.reserve(cue.text.size());
  std::ranges::remove_copy(cue.text, std::back_inserter(text), '\r');
  common::trim_unicode_in_place(text);
  if (text.empty()) return std::nullopt;
  return TidyCue{std::move(text), cue.start, cue.end};
}

std::vector<TidyCue> clean_input_cues(const std::vector<TidyCue>& cues) {
  std::vector<TidyCue> cleaned;
  cleaned.reserve(cues.size());
  for (const TidyCue& cue : cues) {
    if (auto clean = clean_input_cue(cue)) cleaned.push_back(std::move(*clean));
  }
  return cleaned;
}

void order_cues(std::vector<TidyCue>& cues) {
  if (cues.size() < 2) return;
  // Most lists come in order and nothing moves. Otherwise the positions are
  // sorted (ties by position, so the sort is stable) and every cue moves once
  // to its place, along the cycles of the permutation: no buffer of cues.
  if (!std::ranges::is_sorted(cues, {}, &TidyCue::start)) {
    // from[k] is the old index of the cue that belongs at position k; the index tie-break keeps
    // equal starts in their input order.
    std::vector<std::size_t> from(cues.size());
    std::iota(from.begin(), from.end(), std::size_t{0});
    std::ranges::sort(from, [&cues](std::size_t a, std::size_t b) {
      return cues[a].start < cues[b].start || (cues[a].start == cues[b].start && a < b);
    });
    // Example with from = [2,0,1]: cue 0 is held, position 0 takes old cue 2 and position 2 takes
    // old cue 1. from[1] is 0, so held cue 0 lands at 1, giving [c2,c0,c1]. Setting from[at] = at
    // marks each filled slot so later i skip it.
    for (std::size_t i = 0; i < cues.size(); ++i) {
      if (from[i] == i) continue;
      TidyCue held = std::move(cues[i]);
      std::size_t at = i;
      while (from[at] != i) {
        cues[at] = std::move(cues[from[at]]);
        const std::size_t next = from[at];
        from[at] = at;
        at = next;
      }
      cues[at] = std::move(held);
      from[at] = at;
    }
  }
  for (std::size_t i = 0; i + 1 < cues.size(); ++i) {
    const double next_start = cues[i + 1].start;
    // Example: [1,5] followed by a cue starting at 3 ends at 3. An equal start is not cut, so no
    // cue becomes zero-length here.
    if (next_start > cues[i].start && next_start < cues[i].end) cues[i].end = next_start;
  }
}

void keep_readable_cues(std::vector<TidyCue>& cues) {
  std::erase_if(cues, [](const TidyCue& cue) { return !(cue.end > cue.start) || !has_readable_text(cue.text); });
}

bool is_mostly_foreign(const std::vector<TidyCue>& cues) {
  std::size_t chinese = 0;
  std::size_t foreign = 0;
  for (const TidyCue& cue : cues) {
    const ScriptCount count = count_scripts(cue.text);
    chinese += count.han;
    foreign += count.kana + count.hangul + count.other;
  }
  // A tie, including texts of digits only, counts as Chinese, and the job then does not translate.
  return foreign > chinese;
}

std::vector<std::span<const TidyCue>> chunk_cues(const std::vector<TidyCue>& cues) {
  return chunk_cues(cues, kChunkWeight);
}

std::vector<std::span<const TidyCue>> chunk_cues(const std::vector<TidyCue>& cues, std::size_t max_weight) {
  const std::span<const TidyCue> all(cues);
  std::vector<std::span<const TidyCue>> chunks;
  std::size_t first = 0;
  std::size_t weight = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::size_t cue_weight = count_visible_chars(all[i].text);
    // The i > first test means a chunk never closes empty. Example with max 3500: weights 2000,
    // 2000 split into two chunks, and a single 5000-weight cue still gets a chunk of its own.
    if (i > first && weight + cue_weight > max_weight) {
      chunks.push_back(all.subspan(first, i - first));
      first = i;
      weight = 0;
    }
    weight += cue_weight;
  }
  // Always appended, so an empty list yields one empty chunk.
  chunks.push_back(all.subspan(first));
  return chunks;
}

std::string chunk_progress_message(std::size_t index, std::size_t count, bool translated) {
  // A single chunk is described as the whole subtitle, without "1/1".
  if (count == 1) return translated ? "正在翻译并整理整份字幕" : "正在整理整份字幕";
  if (translated) return fmt::format("正在翻译并整理字幕 {}/{}", index + 1, count);
  return fmt::format("正在根据全文整理字幕 {}/{}", index + 1, count);
}

}  // namespace korvinta::subtitle_ai

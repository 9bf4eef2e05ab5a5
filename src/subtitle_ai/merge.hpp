// Turning the model's answer for one chunk into the chunk's output cues: the
// model's own times when they are well formed and stay near the chunk,
// otherwise its texts (or the chunk's own texts) laid over the chunk's span
// by their reading times. Pure; all times are saturating 64-bit milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "subtitle_ai/cue_text.hpp"
#include "subtitle_ai/tidy_cue.hpp"

namespace korvinta::subtitle_ai {

// One cue of the model's answer; a time is present only when finite.
struct ModelCue {
  std::optional<double> start;
  std::optional<double> end;
  std::string text;
  bool operator==(const ModelCue&) const = default;
};

// How far the model's first start may lie before the chunk's start, and its
// last end after the chunk's end.
inline constexpr std::int64_t kEarlyStartMs = 1500;
inline constexpr std::int64_t kLateEndMs = 3000;

// Seconds as whole milliseconds: negative as 0, halves away from zero,
// saturating at the largest value; not-a-number gives 0.
std::int64_t seconds_to_ms(double seconds);

struct ChunkMerge {
  std::vector<TimedCue> cues;
  bool retimed = false;
};

// The chunk's output cues from the model's cues and the chunk's own cues
// (ordered by start, never empty).
ChunkMerge merge_chunk_result(const std::vector<ModelCue>& model_cues, std::span<const TidyCue> chunk);

// The chunk's cues with their own texts and times, in milliseconds.
std::vector<TimedCue> chunk_as_it_came(std::span<const TidyCue> chunk);

// The chunk's own texts as display pieces: every cue text trimmed, empty ones
// skipped, joined by line feeds (which split_cue_text turns into a blank
// between words, nothing in Chinese), cut by split_cue_text, each piece
// trimmed, empty pieces skipped.
std::vector<std::string> chunk_text_pieces(std::span<const TidyCue> chunk);

// Lays the texts one after the other from `cs`, each for its reading time,
// compressed into [cs, ce] when they do not fit (every piece keeps at least
// one millisecond).
std::vector<TimedCue> retime_by_reading_time(std::vector<std::string> texts, std::int64_t cs, std::int64_t ce);

}  // namespace korvinta::subtitle_ai

// The tidy job's own work without the AI service: cleaning, ordering,
// chunking, building each chunk's prompt, merging a stand-in reply (the
// chunk's cues translated word for word, with their own times; every third
// chunk unreadable, so it is re-timed) and rendering the SRT. Prints cues
// per second and the peak memory of this process.
//
//   tidy_bench [cues]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "subtitle_ai/cue_text.hpp"
#include "subtitle_ai/merge.hpp"
#include "subtitle_ai/prompt.hpp"
#include "subtitle_ai/tidy_plan.hpp"

using namespace korvinta::subtitle_ai;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Overlapping English cues, out of order in places, a few of symbols only.
std::vector<TidyCue> make_cues(std::size_t count) {
  std::vector<TidyCue> cues;
  cues.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double start = static_cast<double>(i) * 2.0 + (i % 7 == 3 ? -3.0 : 0.0);
    std::string text = i % 50 == 0 ? "♪ ♪" : "So this is line " + std::to_string(i) + ",\r\nand it goes on for a bit.";
    cues.push_back({std::move(text), start, start + 2.5});
  }
  return cues;
}

// What a model might say: the same cues in Chinese with their own times.
std::vector<ModelCue> stand_in_reply(const std::vector<TidyCue>& chunk, std::size_t index) {
  if (index % 3 == 2) return {};  // unreadable: re-timed from the chunk's own texts
  std::vector<ModelCue> reply;
  reply.reserve(chunk.size());
  for (const TidyCue& cue : chunk) reply.push_back({cue.start, cue.end, "这是一行字幕，它还会继续说下去。"});
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  const std::vector<TidyCue> input = make_cues(count);
  const long before_kib = peak_kib();

  const auto started = std::chrono::steady_clock::now();
  const std::clock_t cpu_started = std::clock();
  std::vector<TidyCue> cues = clean_input_cues(input);
  order_cues(cues);
  keep_readable_cues(cues);
  const bool translated = is_mostly_foreign(cues);
  const auto chunks = chunk_cues(std::move(cues));
  const double prepare_seconds = seconds_since(started);
  std::vector<TimedCue> output;
  std::size_t prompt_bytes = 0;
  bool fallback = false;
  double prompt_seconds = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto prompt_started = std::chrono::steady_clock::now();
    prompt_bytes += tidy_user_message(cues_to_prompt_items(chunks[i])).size();
    prompt_seconds += seconds_since(prompt_started);
    const std::vector<ModelCue> reply = stand_in_reply(chunks[i], i);
    ChunkMerge merged = merge_chunk_result(reply, chunks[i]);
    fallback = fallback || merged.retimed;
    for (auto& cue : merged.cues) output.push_back(std::move(cue));
  }
  const auto render_started = std::chrono::steady_clock::now();
  const std::string srt = render_srt(output);
  const double render_seconds = seconds_since(render_started);
  const double seconds = seconds_since(started);
  const double cpu_seconds = static_cast<double>(std::clock() - cpu_started) / CLOCKS_PER_SEC;

  std::printf("tidy_bench: %zu cues in %zu chunks (translated %d, fallback %d)\n", count, chunks.size(), translated,
              fallback);
  std::printf("  prompts %zu bytes, %zu output cues, SRT %zu bytes\n", prompt_bytes, output.size(), srt.size());
  std::printf("  %.3f s (%.3f s of processor time), %.0f cues/s (goal: under 0.5 s for 100,000 cues)\n", seconds,
              cpu_seconds, static_cast<double>(count) / cpu_seconds);
  std::printf("  cleaning and chunking %.3f s, prompts %.3f s, rendering %.3f s\n", prepare_seconds, prompt_seconds,
              render_seconds);
  std::printf("  peak memory %ld KiB (%ld KiB before the run)\n", peak_kib(), before_kib);
  return 0;
}

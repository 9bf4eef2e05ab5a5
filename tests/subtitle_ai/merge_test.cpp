#include "subtitle_ai/merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvinta::subtitle_ai {
namespace {

std::string ideographs(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "中";
  return out;
}

ModelCue timed(double start, double end, std::string text) { return ModelCue{start, end, std::move(text)}; }

TEST(MergeTest, SecondsBecomeSaturatingMilliseconds) {
  struct Case {
    double seconds;
    std::int64_t ms;
  } cases[] = {
      {0, 0},
      {3.36, 3360},
      {0.0625, 63},  // exactly 62.5 ms: halves away from zero
      {2.4994, 2499},
      {-4, 0},
      {std::nan(""), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_ms(c.seconds), c.ms) << c.seconds;
}

TEST(MergeTest, RetimingWorkedExamples) {
  // Reading times 2000, 3000 and 1000 ms: 8, 12 and 4 ideographs.
  const std::vector<std::string> compressed = {ideographs(8), ideographs(12), ideographs(4)};
  EXPECT_EQ(retime_by_reading_time(compressed, 10000, 12000),
            (std::vector<TimedCue>{
                {ideographs(8), 10000, 10666}, {ideographs(12), 10666, 11666}, {ideographs(4), 11666, 12000}}));
  // They fit: each piece takes its reading time and the rest stays empty.
  EXPECT_EQ(retime_by_reading_time({ideographs(8), ideographs(12)}, 0, 20000),
            (std::vector<TimedCue>{{ideographs(8), 0, 2000}, {ideographs(12), 2000, 5000}}));
  EXPECT_TRUE(retime_by_reading_time({}, 0, 1000).empty());
}

TEST(MergeTest, RetimingGivesEveryPieceAtLeastOneMillisecond) {
  const auto pieces = retime_by_reading_time({"一", "二", "三"}, 5000, 5000);
  ASSERT_EQ(pieces.size(), 3u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].start_ms, 5000 + static_cast<std::int64_t>(i));
    EXPECT_EQ(pieces[i].end_ms, pieces[i].start_ms + 1);
  }
  // At the very end of the time line nothing overflows.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const auto& piece : retime_by_reading_time({"一", "二"}, kMax - 1, kMax)) {
    EXPECT_GE(piece.end_ms, piece.start_ms);
    EXPECT_GE(piece.start_ms, kMax - 1);
  }
}

TEST(MergeTest, ModelTimesInsideTheWindowAreKept) {
  const std::vector<TidyCue> chunk = {{"one", 10.0, 12.0}, {"two", 12.0, 20.0}};
  // Reversed and overlapping: sorted, the overlap trimmed, rounded to ms.
  const ChunkMerge merged = merge_chunk_result({timed(14.0, 19.9996, " 二 "), timed(10.0004, 15.0, "一")}, chunk);
  EXPECT_FALSE(merged.retimed);
  EXPECT_EQ(merged.cues, (std::vector<TimedCue>{{"一", 10000, 14000}, {"二", 14000, 20000}}));

  // A cue with an empty text but valid times is skipped, nothing more.
  const ChunkMerge skipped = merge_chunk_result({timed(10, 11, "  "), timed(11, 12, "好")}, chunk);
  EXPECT_FALSE(skipped.retimed);
  EXPECT_EQ(skipped.cues, (std::vector<TimedCue>{{"好", 11000, 12000}}));
}

TEST(MergeTest, WindowBorders) {
  // The chunk spans 10,000–20,000 ms; the model's first start may lie 1,500 ms
  // before it, its last end 3,000 ms after it.
  const std::vector<TidyCue> chunk = {{"a", 10.0, 15.0}, {"b", 15.0, 20.0}};
  struct Case {
    double first_start;
    double last_end;
    bool retimed;
  } cases[] = {
      {8.5, 20.0, false},  {8.499, 20.0, true},  {10.0, 23.0, false}, {10.0, 23.001, true},
      {20.0, 20.5, false}, {20.001, 21.0, true}, {9.0, 10.0, false},  {9.0, 9.999, true},
  };
  for (const auto& c : cases) {
    const ChunkMerge merged = merge_chunk_result({timed(c.first_start, c.last_end, "字幕")}, chunk);
    EXPECT_EQ(merged.retimed, c.retimed) << c.first_start << " " << c.last_end;
  }
}

TEST(MergeTest, BrokenModelTimingRetimesEveryText) {
  const std::vector<TidyCue> chunk = {{"Hello there", 10.0, 12.0}, {"General", 12.0, 20.0}};
  const std::vector<std::vector<ModelCue>> broken = {
      {timed(10, 11, "一二三四"), ModelCue{10.5, std::nullopt, "五六七八"}},  // no end
      {timed(10, 11, "一二三四"), timed(11, 11, "五六七八")},                 // start = end
      {timed(10, 11, "一二三四"), ModelCue{std::nullopt, std::nullopt, "五六七八"}},
      {timed(10, 11, "一二三四"), timed(11, 30, "五六七八")},  // past the window
      {timed(10, 11, "一二三四"), timed(12, 11, "五六七八")},  // start > end
  };
  for (const auto& model : broken) {
    const ChunkMerge merged = merge_chunk_result(model, chunk);
    EXPECT_TRUE(merged.retimed);
    EXPECT_EQ(merged.cues, (std::vector<TimedCue>{{"一二三四", 10000, 11000}, {"五六七八", 11000, 12000}}));
  }
}

TEST(MergeTest, WithoutModelTextsTheChunkItselfIsCutAndRetimed) {
  const std::vector<TidyCue> chunk = {{"第一句。第二句", 1.0, 2.0}, {"  ", 2.0, 3.0}, {"第三句", 3.0, 9.0}};
  const ChunkMerge merged = merge_chunk_result({}, chunk);
  EXPECT_TRUE(merged.retimed);
  // "第一句。" "第二句第三句": the line feed between the cues leaves no trace.
  ASSERT_EQ(merged.cues.size(), 2u);
  EXPECT_EQ(merged.cues[0], (TimedCue{"第一句。", 1000, 2000}));
  EXPECT_EQ(merged.cues[1], (TimedCue{"第二句第三句", 2000, 3500}));
  EXPECT_EQ(chunk_text_pieces(chunk), (std::vector<std::string>{"第一句。", "第二句第三句"}));
}

}  // namespace
}  // namespace korvinta::subtitle_ai

// The pure parts of the waveform's peaks: bins of a duration, folding
// samples that arrive in any pieces, the columns the strip draws, ffmpeg's
// arguments and the kept form of a track.
#include "media/peaks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvinta::media {
namespace {

// `count` samples of `value`, as ffmpeg writes them (s16le).
std::string samples(std::int16_t value, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  return out;
}

// The rate the older cases fold at: 80 samples a bin.
constexpr std::uint32_t kEightKilohertz = 8000;
constexpr std::size_t kEightKilohertzBin = 80;

using Peak = std::pair<int, int>;
Peak peak(const PeakTrack& track, std::size_t bin) { return {track.low(bin), track.high(bin)}; }

TEST(Peaks, BinsOfADuration) {
  EXPECT_EQ(peak_bins_for(2.0), 200u);
  EXPECT_EQ(peak_bins_for(0.001), 1u);
  EXPECT_EQ(peak_bins_for(7200.004), 720'001u);
  for (const double refused : std::vector<double>{0.0, -1.0, NAN, INFINITY, kMaxPeakSeconds + 1}) {
    EXPECT_EQ(peak_bins_for(refused), std::nullopt) << refused;
  }
}

TEST(Peaks, FoldsSamplesArrivingInAnyPieces) {
  // Bin 0 rises to 12800, bin 1 falls to -12800, bin 2 is half read when the stream ends.
  std::string stream = samples(0, 40) + samples(12800, 40) + samples(-12800, 80) + samples(256, 30);
  for (const std::size_t piece : {1u, 3u, 7u, 4096u}) {
    PeakTrack track(5);
    PeakFolder folder(track, 0, kEightKilohertz);
    for (std::size_t at = 0; at < stream.size(); at += piece) EXPECT_TRUE(folder.feed(stream.substr(at, piece)));
    folder.finish();
    EXPECT_EQ(folder.bin(), 3u) << piece;
    EXPECT_EQ(track.known_count(), 3u);
    EXPECT_EQ(peak(track, 0), (Peak{0, 50})) << piece;
    EXPECT_EQ(peak(track, 1), (Peak{-50, -50})) << piece;
    EXPECT_EQ(peak(track, 2), (Peak{1, 1})) << piece;
  }
}

TEST(Peaks, AFolderStopsAtABinReadBeforeAndAtTheTracksEnd) {
  PeakTrack track(4);
  track.set(2, -1, 1);
  PeakFolder from_start(track, 0, kEightKilohertz);
  EXPECT_FALSE(from_start.feed(samples(100, 3 * kEightKilohertzBin)));
  EXPECT_EQ(from_start.bin(), 2u);
  EXPECT_EQ(track.known_count(), 3u);
  PeakFolder at_end(track, 3, kEightKilohertz);
  EXPECT_FALSE(at_end.feed(samples(100, 5 * kEightKilohertzBin)));
  EXPECT_TRUE(track.complete());
  // A run that starts on a bin read already has nothing to do.
  EXPECT_FALSE(PeakFolder(track, 1, kEightKilohertz).feed(samples(1, 1)));
}

TEST(Peaks, BinsFollowTheSoundsOwnRate) {
  // Each case: the rate, and how many samples its first four bins hold. A
  // rate that is no multiple of 100 gives bins of two lengths, sample n
  // falling in bin ⌊n × 100 ÷ rate⌋.
  struct Case {
    std::uint32_t rate;
    std::vector<std::size_t> lengths;
  };
  const Case cases[] = {
      {48000, {480, 480, 480, 480}},
      {44100, {441, 441, 441, 441}},
      {22050, {221, 220, 221, 220}},
      {11025, {111, 110, 110, 110}},
  };
  for (const auto& c : cases) {
    // Bin k is filled with the value k + 1 (high byte), so a sample in the wrong bin shows.
    std::string stream;
    for (std::size_t k = 0; k < c.lengths.size(); ++k) {
      stream += samples(static_cast<std::int16_t>((k + 1) * 256), c.lengths[k]);
    }
    for (const std::size_t piece : {1u, 5u, 4096u}) {
      PeakTrack track(10);
      PeakFolder folder(track, 2, c.rate);
      for (std::size_t at = 0; at < stream.size(); at += piece) folder.feed(stream.substr(at, piece));
      EXPECT_EQ(folder.bin(), 6u) << c.rate << " in pieces of " << piece;
      for (std::size_t k = 0; k < c.lengths.size(); ++k) {
        const int value = static_cast<int>(k + 1);
        EXPECT_EQ(peak(track, 2 + k), (Peak{value, value})) << c.rate << ", bin " << k << ", pieces of " << piece;
      }
      EXPECT_FALSE(track.known(6));
    }
  }
}

TEST(Peaks, TheRateFfmpegWritesAt) {
  EXPECT_EQ(peak_sample_rate(48000), 48000u);
  EXPECT_EQ(peak_sample_rate(22050), 22050u);
  // Resampled: a rate the probe does not name, or one out of range.
  EXPECT_EQ(peak_sample_rate(std::nullopt), kFallbackPeakSampleRate);
  EXPECT_EQ(peak_sample_rate(0), kFallbackPeakSampleRate);
  EXPECT_EQ(peak_sample_rate(4000), kMinPeakSampleRate);
  EXPECT_EQ(peak_sample_rate(2'822'400), kMaxPeakSampleRate);
}

TEST(Peaks, TheNextBinToReadAndSilenceAfterTheSound) {
  PeakTrack track(6);
  for (const std::size_t bin : {0u, 1u, 4u}) track.set(bin, 0, 0);
  EXPECT_EQ(track.next_unknown(0), 2u);
  EXPECT_EQ(track.next_unknown(4), 5u);
  EXPECT_EQ(track.next_unknown(9), 2u);  // past the end: from the start again
  track.fill_silence(3);
  EXPECT_EQ(track.next_unknown(3), 2u);
  track.set(2, 0, 0);
  EXPECT_EQ(track.next_unknown(0), std::nullopt);
}

TEST(Peaks, RunsStartNearWhereThePageLooksAndMoveWhenItLooksFarAway) {
  // Ten minutes of sound; the first minute read.
  PeakTrack track(60'000);
  for (std::size_t bin = 0; bin < 6'000; ++bin) track.set(bin, 0, 0);
  struct Case {
    const char* what;
    std::size_t run, wanted;
    std::optional<std::size_t> start;
    bool move;
  };
  const Case cases[] = {
      {"the page at the start, read already: on from the first bin not read", 100, 0, 6'000, false},
      {"the page at five minutes: two seconds before it", 6'100, 30'000, 29'800, true},
      {"a run on its way, less than a minute before the page", 25'000, 30'000, 29'800, false},
      {"a run past the page (it looked back)", 31'000, 30'000, 29'800, true},
      {"the page on a bin read: the run goes on", 40'000, 500, 6'000, false},
      {"the page past the end", 7'000, 70'000, 6'000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_run_start(track, c.wanted), c.start) << c.what;
    EXPECT_EQ(run_should_move(track, c.run, c.wanted), c.move) << c.what;
  }
  track.fill_silence(0);
  EXPECT_EQ(next_run_start(track, 0), std::nullopt);
}

TEST(Peaks, ColumnsOfASpan) {
  PeakTrack track(400);  // four seconds
  for (std::size_t bin = 0; bin < 200; ++bin) track.set(bin, static_cast<std::int8_t>(-(bin % 50)), 10);
  struct Case {
    const char* what;
    double from, to;
    std::uint32_t columns;
    nlohmann::json peaks;
  };
  const Case cases[] = {
      {"two columns of a second each", 0, 2, 2, {-49, 10, -49, 10}},
      {"a column of read bins and one not read", 1.5, 2.5, 2, {-49, 10, nullptr, nullptr}},
      {"columns narrower than a bin show its peak", 0.01, 0.02, 4, {-1, 10, -1, 10, -1, 10, -1, 10}},
      {"before the start and past the end is silence",
       -1,
       5,
       6,
       {0, 0, -49, 10, -49, 10, nullptr, nullptr, nullptr, nullptr, 0, 0}},
      {"no columns", 0, 1, 0, nlohmann::json::array()},
      {"a span running back", 2, 1, 3, nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nlohmann::json(peak_columns(track, c.from, c.to, c.columns)), c.peaks) << c.what;
  }
}

TEST(Peaks, FfmpegWritesTheFirstSoundAsMonoSamplesAtItsRateFromTheStart) {
  const std::vector<std::string> tail = {
      "-i",    "/v/a b.mp4", "-map",      "0:a:0",          "-vn", "-sn",   "-dn", "-ac", "1", "-ar", "44100", "-f",
      "s16le", "-acodec",    "pcm_s16le", "-flush_packets", "0",   "pipe:1"};
  std::vector<std::string> from_start = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  from_start.insert(from_start.end(), tail.begin(), tail.end());
  EXPECT_EQ(peak_args("/v/a b.mp4", 0, 44100), from_start);
  auto later = from_start;
  later.insert(later.begin() + 4, {"-ss", "62.500"});
  EXPECT_EQ(peak_args("/v/a b.mp4", 62.5, 44100), later);
}

TEST(Peaks, AKeptTrackReadsBackAndNothingElseDoes) {
  PeakTrack track(3);
  track.set(0, -3, 4);
  track.set(1, -128, 127);
  track.set(2, 0, 0);
  const std::string kept = serialize_peaks(track);
  const auto back = parse_peaks(kept);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->complete());
  EXPECT_EQ(std::vector(back->pairs().begin(), back->pairs().end()),
            std::vector(track.pairs().begin(), track.pairs().end()));
  EXPECT_EQ(parse_peaks(kept.substr(0, kept.size() - 1)), std::nullopt);
  EXPECT_EQ(parse_peaks(kept + "x"), std::nullopt);
  EXPECT_EQ(parse_peaks("KVPEAKS2" + kept.substr(8)), std::nullopt);
  EXPECT_EQ(parse_peaks(""), std::nullopt);
}

}  // namespace
}  // namespace korvinta::media

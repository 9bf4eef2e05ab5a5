// The shape of a media file's sound for the waveform strip: for every 10 ms
// the lowest and the highest sample, each as one signed byte, so two hours
// hold 1.4 MB. The pieces here are pure: the track of peaks with the bins
// already read, the folding of ffmpeg's samples into it, the columns the
// page draws, ffmpeg's arguments and the form of a track kept on disk.
//
// ffmpeg hands the sound over at its own rate, only mixed down to mono
// 16-bit samples: resampling it would cost more than decoding it, and the
// lowest and highest sample of each 10 ms are folded here as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvinta::media {

inline constexpr std::uint32_t kPeakBinsPerSecond = 100;
// The rates ffmpeg writes the sound at unchanged; a sound sampled otherwise,
// or whose rate the probe does not name, is resampled to the nearest of
// them or to the fallback.
inline constexpr std::uint32_t kMinPeakSampleRate = 8000;
inline constexpr std::uint32_t kMaxPeakSampleRate = 384000;
inline constexpr std::uint32_t kFallbackPeakSampleRate = 8000;
// The longest sound a track is made for: far beyond any video, and a bound
// on what a duration read from a file can make us allocate (about 17 MB).
inline constexpr double kMaxPeakSeconds = 24.0 * 3600.0;

// The bins a sound of `seconds` needs (at least one); nothing for a
// duration that is not a finite number in (0, kMaxPeakSeconds].
std::optional<std::size_t> peak_bins_for(double seconds);

// The peaks of a sound, bin by bin, and which bins are read already.
class PeakTrack {
 public:
  explicit PeakTrack(std::size_t bins);
  // A whole track from a kept file's pairs (every bin read).
  static PeakTrack whole(std::vector<std::int8_t> pairs);

  std::size_t bins() const { return known_.size(); }
  bool known(std::size_t bin) const { return bin < bins() && known_[bin] != 0; }
  bool complete() const { return known_count_ == bins(); }
  std::size_t known_count() const { return known_count_; }
  std::int8_t low(std::size_t bin) const { return pairs_[2 * bin]; }
  std::int8_t high(std::size_t bin) const { return pairs_[2 * bin + 1]; }
  void set(std::size_t bin, std::int8_t low, std::int8_t high);
  // The first bin not read at or after `from`, else the first from the start.
  std::optional<std::size_t> next_unknown(std::size_t from) const;
  // Every bin from `from` on that is not read yet marked silent: the sound
  // ended before the file's duration said.
  void fill_silence(std::size_t from);
  std::span<const std::int8_t> pairs() const { return pairs_; }

 private:
  std::vector<std::int8_t> pairs_;
  std::vector<std::uint8_t> known_;
  std::size_t known_count_ = 0;
};

// The rate ffmpeg writes a sound at whose first audio stream the probe says
// is sampled at `probed` Hz.
std::uint32_t peak_sample_rate(std::optional<std::uint32_t> probed);

// Folds ffmpeg's samples (s16le, mono, `sample_rate` Hz) into a track, bin by
// bin from `first_bin`, taking the bytes in whatever pieces they arrive.
// Sample n of the run (from 0) falls in bin first_bin + ⌊n × 100 ÷ rate⌋, so
// a rate that is no multiple of 100 (22050 Hz) gives bins of two lengths.
class PeakFolder {
 public:
  PeakFolder(PeakTrack& track, std::size_t first_bin, std::uint32_t sample_rate);
  // Takes the next bytes; stops taking them at the end of the track or at a
  // bin read before (answers false then: the run can end).
  bool feed(std::string_view bytes);
  // The end of the stream: a bin begun is kept as far as it went.
  void finish();
  // The bin being filled.
  std::size_t bin() const { return bin_; }

 private:
  // Takes whole samples (an even count of bytes).
  void fold(std::string_view samples);
  void close_bin();

  PeakTrack& track_;
  std::size_t bin_;
  std::uint64_t rate_;
  // Samples taken in this run, bins closed in it, and the count of samples
  // at which the bin being filled closes.
  std::uint64_t taken_ = 0;
  std::uint64_t closed_ = 0;
  std::uint64_t edge_ = 0;
  bool in_bin_ = false;
  std::int16_t low_ = 0;
  std::int16_t high_ = 0;
  std::optional<std::uint8_t> odd_byte_;
  bool done_ = false;
};

// Where the next run of ffmpeg starts when the page looks at `wanted`: the
// first bin not read from a little before it, else from the start; nothing
// once the track is complete.
std::optional<std::size_t> next_run_start(const PeakTrack& track, std::size_t wanted);
// Whether a run at `run_bin` gives way to a new one at `wanted`: that place
// is not read yet, and the run is not on its way there (at most a minute of
// sound before it).
bool run_should_move(const PeakTrack& track, std::size_t run_bin, std::size_t wanted);

// The peaks of [from, to) seconds drawn in `columns` columns: for each the
// lowest low and highest high of the bins it covers (a column narrower than
// a bin shows the bin it starts in), as [low, high, low, high, ...], with
// null for a column whose bins are not read yet.
nlohmann::ordered_json peak_columns(const PeakTrack& track, double from, double to, std::uint32_t columns);

// ffmpeg's arguments that write the first audio stream of `media` from
// `start_seconds` as the samples PeakFolder takes at `sample_rate` (from
// peak_sample_rate), to standard output.
std::vector<std::string> peak_args(const std::string& media, double start_seconds, std::uint32_t sample_rate);

// A complete track as it is kept on disk, and read back: nothing for bytes
// that are not one (another form, a short or long file).
std::string serialize_peaks(const PeakTrack& track);
std::optional<PeakTrack> parse_peaks(std::string_view bytes);

}  // namespace korvinta::media

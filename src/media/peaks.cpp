/*
 * Turns a mono 16-bit little-endian sample stream into a PeakTrack holding one low/high byte pair
 * per bin, and a known flag for each bin, so bins filled out of order by separate runs can be told
 * apart. PeakFolder folds one run's samples into bins from a start bin onward. It stops at the
 * track's end or at the first bin already known. next_run_start and run_should_move choose where a
 * run starts and when it should restart nearer the viewed place. peak_columns reduces bins to
 * screen columns, and serialize_peaks/parse_peaks store a complete track.
 */
#include "media/peaks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvinta::media {
namespace {

// A run reads on while the place the page looks at lies this close ahead of it.
constexpr std::size_t kReachBins = 60 * kPeakBinsPerSecond;
// A run starts this much before the place the page looks at.
constexpr std::size_t kLeadBins = 2 * kPeakBinsPerSecond;

// The header is these 8 bytes, then a 4-byte bins-per-second and an 8-byte bin count, 20 bytes in
// all, followed by the pairs.
constexpr std::string_view kPeaksMagic = "KVPEAKS1";
constexpr std::size_t kPeaksHeader = kPeaksMagic.size() + 4 + 8;

// The count of samples at a rate of `rate` Hz that lie before the end of
// the `bins`-th bin: ⌈bins × rate ÷ 100⌉.
std::uint64_t peak_bin_edge(std::uint64_t bins, std::uint64_t rate) {
  return (bins * rate + kPeakBinsPerSecond - 1) / kPeakBinsPerSecond;
}

// A little-endian 16-bit sample.
std::int16_t s16le_at(const char* at) {
  std::uint16_t value = 0;
  // memcpy reads the sample whatever the alignment of `at`; pipe pieces can start anywhere in the
  // buffer.
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return static_cast<std::int16_t>(value);
}

// A 16-bit sample as one signed byte: its high byte (so -32768..32767 maps
// to -128..127 and quiet stays 0).
std::int8_t to_byte(std::int16_t sample) { return static_cast<std::int8_t>(sample >> 8); }

void put_u32(std::string& out, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t value) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}
std::uint64_t get_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  // Assembled byte by byte, so the stored file reads the same on any host byte order.
  for (std::size_t k = 0; k < width; ++k) value |= std::uint64_t{static_cast<unsigned char>(bytes[at + k])} << (8 * k);
  return value;
}

std::string seek_seconds_text(double seconds) {
  std::array<char, 32> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 3);
  // Fixed with three decimals never gives an exponent; if the buffer is too small the run starts
  // from 0.
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0");
}

}  // namespace

std::optional<std::size_t> peak_bins_for(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxPeakSeconds) return std::nullopt;
  // Rounds up so a trailing part-second still gets its bin, and a tiny positive duration still
  // gets one bin.
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(seconds * kPeakBinsPerSecond)));
}

PeakTrack::PeakTrack(std::size_t bins) : pairs_(2 * bins, 0), known_(bins, 0) {}

PeakTrack PeakTrack::whole(std::vector<std::int8_t> pairs) {
  // An odd byte count drops its last byte, because the track is sized from the whole pairs only.
  PeakTrack track(pairs.size() / 2);
  pairs.resize(2 * track.bins());
  track.pairs_ = std::move(pairs);
  std::ranges::fill(track.known_, 1);
  track.known_count_ = track.bins();
  return track;
}

void PeakTrack::set(std::size_t bin, std::int8_t low, std::int8_t high) {
  // A bin outside the track is ignored.
  if (bin >= bins()) return;
  pairs_[2 * bin] = low;
  pairs_[2 * bin + 1] = high;
  // known_count_ grows only on a bin's first set, so setting a bin again cannot make complete()
  // true early.
  if (known_[bin] == 0) {
    known_[bin] = 1;
    ++known_count_;
  }
}

std::optional<std::size_t> PeakTrack::next_unknown(std::size_t from) const {
  if (complete()) return std::nullopt;
  const auto begin = known_.begin();
  if (from < bins()) {
    if (const auto it = std::find(begin + static_cast<std::ptrdiff_t>(from), known_.end(), 0); it != known_.end()) {
      return static_cast<std::size_t>(it - begin);
    }
  }
  // Nothing unknown lies at or after `from`, so the search wraps to the track's start; complete()
  // was checked above, so a zero is found.
  return static_cast<std::size_t>(std::find(begin, known_.end(), 0) - begin);
}

void PeakTrack::fill_silence(std::size_t from) {
  for (std::size_t bin = from; bin < bins(); ++bin) {
    if (known_[bin] == 0) set(bin, 0, 0);
  }
}

std::uint32_t peak_sample_rate(std::optional<std::uint32_t> probed) {
  // A missing or zero rate falls back; any other rate is clamped into the allowed range.
  if (!probed || *probed == 0) return kFallbackPeakSampleRate;
  return std::clamp(*probed, kMinPeakSampleRate, kMaxPeakSampleRate);
}

PeakFolder::PeakFolder(PeakTrack& track, std::size_t first_bin, std::uint32_t sample_rate)
    : track_(track), bin_(first_bin), rate_(std::max(sample_rate, kPeakBinsPerSecond)) {
  edge_ = peak_bin_edge(1, rate_);
  // A run whose first bin is already read, or lies past the end, takes nothing at all.
  done_ = bin_ >= track_.bins() || track_.known(bin_);
}

bool PeakFolder::feed(std::string_view bytes) {
  if (done_) return false;
  // A pipe read can split a sample. The byte left over from the previous piece joins this piece's
  // first byte, so 5 bytes fold 2 samples and keep 1.
  if (odd_byte_ && !bytes.empty()) {
    const std::array<char, 2> pair = {static_cast<char>(*odd_byte_), bytes.front()};
    odd_byte_.reset();
    bytes.remove_prefix(1);
    fold(std::string_view(pair.data(), pair.size()));
  }
  fold(bytes.substr(0, bytes.size() & ~std::size_t{1}));
  // The carried byte is kept only while the folder still wants samples.
  if (bytes.size() % 2 == 1 && !done_) odd_byte_ = static_cast<unsigned char>(bytes.back());
  return !done_;
}

void PeakFolder::fold(std::string_view samples) {
  const char* at = samples.data();
  std::size_t left = samples.size() / 2;
  while (left > 0 && !done_) {
    // The samples of this piece that belong to the bin being filled.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, edge_ - taken_));
    // A bin continued from an earlier piece keeps the extremes found so far; a fresh bin starts
    // from the opposite limits.
    std::int16_t low = in_bin_ ? low_ : std::numeric_limits<std::int16_t>::max();
    std::int16_t high = in_bin_ ? high_ : std::numeric_limits<std::int16_t>::min();
    for (std::size_t k = 0; k < count; ++k) {
      const std::int16_t sample = s16le_at(at + 2 * k);
      low = std::min(low, sample);
      high = std::max(high, sample);
    }
    low_ = low;
    high_ = high;
    in_bin_ = true;
    taken_ += count;
    at += 2 * count;
    left -= count;
    if (taken_ == edge_) close_bin();
  }
}

void PeakFolder::close_bin() {
  track_.set(bin_, to_byte(low_), to_byte(high_));
  in_bin_ = false;
  ++bin_;
  ++closed_;
  edge_ = peak_bin_edge(closed_ + 1, rate_);
  // The run ends at the track's end or where an earlier run already filled the next bin. feed then
  // answers false, and the sink ends the program.
  done_ = bin_ >= track_.bins() || track_.known(bin_);
}

void PeakFolder::finish() {
  // At the stream's end a partly filled last bin still counts; done_ keeps this from writing past
  // a bin known by another run.
  if (in_bin_ && !done_) close_bin();
}

std::optional<std::size_t> next_run_start(const PeakTrack& track, std::size_t wanted) {
  // Starts the lead before the wanted bin, clamped at 0, at the first bin not yet read there or,
  // failing that, anywhere.
  return track.next_unknown(wanted > kLeadBins ? wanted - kLeadBins : 0);
}

bool run_should_move(const PeakTrack& track, std::size_t run_bin, std::size_t wanted) {
  if (wanted >= track.bins() || track.known(wanted)) return false;
  // No move when the wanted bin is past the end or already read; otherwise the run restarts if the
  // wanted bin lies behind it or more than kReachBins ahead.
  return !(run_bin <= wanted && wanted - run_bin <= kReachBins);
}

nlohmann::ordered_json peak_columns(const PeakTrack& track, double from, double to, std::uint32_t columns) {
  auto out = nlohmann::ordered_json::array();
  if (columns == 0 || !std::isfinite(from) || !std::isfinite(to) || to <= from) return out;
  // For example, with per_column 2.5 bins from bin 0, column 0 takes bins [0,2) and column 1 takes
  // bins [2,5).
  const double per_column = (to - from) * kPeakBinsPerSecond / columns;
  const auto bin_at = [&](double x) { return std::floor(from * kPeakBinsPerSecond + x * per_column); };
  const double bins = static_cast<double>(track.bins());
  for (std::uint32_t c = 0; c < columns; ++c) {
    const double first = bin_at(c);
    // A column narrower than a bin shows the bin it starts in.
    const double last = std::max(first + 1, bin_at(c + 1));
    const double begin = std::clamp(first, 0.0, bins);
    const double end = std::clamp(last, 0.0, bins);
    // Before the sound's start or past its end there is nothing to hear.
    std::optional<std::pair<int, int>> peak;
    if (end <= begin) peak.emplace(0, 0);
    for (auto bin = static_cast<std::size_t>(begin); bin < static_cast<std::size_t>(end); ++bin) {
      // Unread bins are skipped; a column with none read yields a null pair, which tells the page
      // that part is still pending.
      if (!track.known(bin)) continue;
      if (!peak) peak.emplace(track.low(bin), track.high(bin));
      peak->first = std::min<int>(peak->first, track.low(bin));
      peak->second = std::max<int>(peak->second, track.high(bin));
    }
    if (peak) {
      out.push_back(peak->first);
      out.push_back(peak->second);
    } else {
      out.push_back(nullptr);
      out.push_back(nullptr);
    }
  }
  return out;
}

std::vector<std::string> peak_args(const std::string& media, double start_seconds, std::uint32_t sample_rate) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  // Before the input: ffmpeg seeks in the file, then decodes from there to the exact time.
  if (std::isfinite(start_seconds) && start_seconds > 0) {
    args.insert(args.end(), {"-ss", seek_seconds_text(start_seconds)});
  }
  // The stream's own rate: ffmpeg then converts the samples without resampling them.
  // Without "-flush_packets 0" it writes each decoded frame (2 KB) to the
  // pipe on its own, which costs as much as the decoding.
  args.insert(args.end(),
              {"-i", media, "-map", "0:a:0", "-vn", "-sn", "-dn", "-ac", "1", "-ar", std::to_string(sample_rate), "-f",
               "s16le", "-acodec", "pcm_s16le", "-flush_packets", "0", "pipe:1"});
  return args;
}

std::string serialize_peaks(const PeakTrack& track) {
  std::string out(kPeaksMagic);
  out.reserve(kPeaksHeader + track.pairs().size());
  put_u32(out, kPeakBinsPerSecond);
  put_u64(out, track.bins());
  const auto pairs = track.pairs();
  // The pairs go out as stored: low then high for each bin in order.
  out.append(reinterpret_cast<const char*>(pairs.data()), pairs.size());
  return out;
}

std::optional<PeakTrack> parse_peaks(std::string_view bytes) {
  if (bytes.size() < kPeaksHeader || !bytes.starts_with(kPeaksMagic)) return std::nullopt;
  // A track stored at another bins-per-second is refused and read again.
  if (get_le(bytes, kPeaksMagic.size(), 4) != kPeakBinsPerSecond) return std::nullopt;
  const std::uint64_t bins = get_le(bytes, kPeaksMagic.size() + 4, 8);
  if (bins == 0 || bins > static_cast<std::uint64_t>(kMaxPeakSeconds * kPeakBinsPerSecond) + 1 ||
      bytes.size() - kPeaksHeader != 2 * bins) {
    return std::nullopt;
  }
  std::vector<std::int8_t> pairs(2 * bins);
  std::memcpy(pairs.data(), bytes.data() + kPeaksHeader, pairs.size());
  return PeakTrack::whole(std::move(pairs));
}

}  // namespace korvinta::media

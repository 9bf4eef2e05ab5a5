#include "omnivoice/dub_mix.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/numbers.hpp"

namespace korvinta::omnivoice {

namespace {

// Sample peaks stay at -2 dBFS: a decibel is left for what lies between the
// samples (up to 1.25 dB for a tone at a sixth of the rate) and for the
// encoder, so the true peak stays at -1 dBTP. A limiter that looked between
// the samples itself would need the whole mix at four times its rate.
constexpr double kLimit = 0.794328;  // 10^(-2/20)

constexpr std::array<std::uint32_t, 9> kMp3Rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr std::array<std::uint32_t, 13> kAacRates = {7350,  8000,  11025, 12000, 16000, 22050, 24000,
                                                     32000, 44100, 48000, 64000, 88200, 96000};

// ffmpeg's standard layouts, with their channel counts and whether they
// hold a front centre. In ffmpeg's order of channels the front left and right
// come first, so in every one with a centre (but mono) it is the third.
struct Layout {
  std::string_view name;
  std::uint32_t channels;
  bool centre;
};
constexpr std::array<Layout, 29> kLayouts = {{
    {"mono", 1, true},
    {"stereo", 2, false},
    {"2.1", 3, false},
    {"3.0", 3, true},
    {"3.0(back)", 3, false},
    {"4.0", 4, true},
    {"quad", 4, false},
    {"quad(side)", 4, false},
    {"3.1", 4, true},
    {"5.0", 5, true},
    {"5.0(side)", 5, true},
    {"4.1", 5, true},
    {"5.1", 6, true},
    {"5.1(side)", 6, true},
    {"6.0", 6, true},
    {"6.0(front)", 6, false},
    {"hexagonal", 6, true},
    {"6.1", 7, true},
    {"6.1(back)", 7, true},
    {"6.1(front)", 7, false},
    {"7.0", 7, true},
    {"7.0(front)", 7, true},
    {"7.1", 8, true},
    {"7.1(wide)", 8, true},
    {"7.1(wide-side)", 8, true},
    {"octagonal", 8, true},
    {"hexadecagonal", 16, true},
    {"downmix", 2, false},
    {"22.2", 24, true},
}};

const Layout* find_layout(std::string_view name) {
  const auto it = std::ranges::find(kLayouts, name, &Layout::name);
  return it == kLayouts.end() ? nullptr : &*it;
}

std::string default_layout(std::uint32_t channels) {
  switch (channels) {
    case 1: return "mono";
    case 2: return "stereo";
    case 3: return "2.1";
    case 4: return "4.0";
    case 5: return "5.0";
    case 6: return "5.1";
    case 7: return "6.1";
    default: return "7.1";
  }
}

std::string number(double value) { return common::format_shortest(value); }

template <std::size_t N>
bool listed(const std::array<std::uint32_t, N>& rates, std::uint32_t rate) {
  return std::ranges::find(rates, rate) != rates.end();
}

// "pan=<layout>|c0=c0|c1=c0…": the one channel of the input copied, at its
// own level, into `targets` of the result's channels; the others silent.
std::string spread_mono(const MixFormat& format, const std::vector<std::uint32_t>& targets) {
  std::string pan = "pan=" + format.layout;
  for (const auto channel : targets) pan += fmt::format("|c{}=c0", channel);
  return pan;
}

std::vector<std::uint32_t> all_channels(const MixFormat& format) {
  std::vector<std::uint32_t> channels(format.channels);
  for (std::uint32_t i = 0; i < format.channels; ++i) channels[i] = i;
  return channels;
}

}  // namespace

std::optional<Background> parse_background(std::string_view text) {
  if (text == "replace") return Background::kReplace;
  if (text == "duck") return Background::kDuck;
  if (text == "separate") return Background::kSeparate;
  return std::nullopt;
}

std::vector<TimeSpan> duck_spans(std::vector<TimeSpan> clips) {
  std::ranges::sort(clips, [](const TimeSpan& a, const TimeSpan& b) { return a.start < b.start; });
  std::vector<TimeSpan> spans;
  for (const auto& clip : clips) {
    if (!(clip.end > clip.start)) continue;
    if (!spans.empty() && clip.start - spans.back().end < kDuckJoinGapSeconds) {
      spans.back().end = std::max(spans.back().end, clip.end);
    } else {
      spans.push_back(clip);
    }
  }
  return spans;
}

std::vector<float> duck_envelope(const std::vector<TimeSpan>& spans, double seconds) {
  constexpr double kRate = kDuckEnvelopeRate;
  const auto count = common::clamp_to<std::size_t>(std::ceil(std::max(seconds, 0.0) * kRate)) + 1;
  std::vector<float> gain(count, 1.0f);
  const auto index_at = [&](double t) {
    return std::min(count, common::clamp_to<std::size_t>(std::ceil(std::max(t, 0.0) * kRate)));
  };
  const auto level = [](double fraction) {  // 0: unchanged, 1: fully lowered
    return static_cast<float>(std::pow(10.0, kDuckDecibels * fraction / 20.0));
  };
  for (const auto& span : spans) {
    const double down = span.start - kDuckRampSeconds;
    const double up = span.end + kDuckRampSeconds;
    for (std::size_t i = index_at(down); i < index_at(up); ++i) {
      const double t = static_cast<double>(i) / kRate;
      double fraction = 1.0;
      if (t < span.start) fraction = (t - down) / kDuckRampSeconds;
      if (t > span.end) fraction = (up - t) / kDuckRampSeconds;
      // Spans lie at least kDuckJoinGapSeconds apart, more than two ramps, but
      // a curve never rises where another span has it lowered already.
      gain[i] = std::min(gain[i], level(std::clamp(fraction, 0.0, 1.0)));
    }
  }
  return gain;
}

MixFormat mix_format(const media::AudioFormat& bed, MixTarget target) {
  MixFormat format{bed.sample_rate, std::max<std::uint32_t>(bed.channels, 1), bed.layout};
  if (target == MixTarget::kMp3) {
    format.channels = std::min<std::uint32_t>(format.channels, 2);
    if (!listed(kMp3Rates, format.sample_rate)) {
      format.sample_rate = format.sample_rate % 44100 == 0 ? 44100 : 48000;
    }
  } else {
    format.channels = std::min<std::uint32_t>(format.channels, 8);
    if (!listed(kAacRates, format.sample_rate)) {
      format.sample_rate = format.sample_rate % 44100 == 0 ? 44100 : 48000;
    }
  }
  // One or two channels are mono or stereo, whatever the file called them;
  // a layout of more channels is kept when it is one ffmpeg names for that
  // many channels and nothing was dropped.
  const Layout* named = find_layout(format.layout);
  if (format.channels <= 2 || format.channels != bed.channels || !named || named->channels != format.channels) {
    format.layout = default_layout(format.channels);
  }
  // AAC names its surround channels at the back: a file with them at the
  // side (as AC-3 has them) would come out with channels of no name.
  if (target == MixTarget::kVideo && format.layout.ends_with("(side)") && !format.layout.starts_with("quad")) {
    format.layout.resize(format.layout.size() - std::string_view("(side)").size());
  }
  return format;
}

std::vector<std::uint32_t> voice_channels(const MixFormat& format) {
  if (format.channels <= 1) return {0};
  if (const Layout* named = find_layout(format.layout); named && named->centre) return {2};
  return {0, 1};
}

std::string build_mix_graph(const MixSpec& spec, const MixInputs& inputs) {
  const MixFormat& f = spec.format;
  const std::string format =
      fmt::format("aformat=sample_fmts=fltp:sample_rates={}:channel_layouts={}", f.sample_rate, f.layout);
  const std::string mono = fmt::format("aformat=sample_fmts=fltp:sample_rates={}:channel_layouts=mono", f.sample_rate);
  // Exactly `length` samples: cut what runs longer, pad what stops short.
  const std::string exact = fmt::format("atrim=end_sample={0},apad=whole_len={0}", spec.length);
  std::string graph;
  // The bed's first sample where the file's time says it is: a stream that
  // starts late is padded with silence, one that starts early is cut.
  graph += fmt::format("[{}:a:0]aresample=async=1:first_pts=0,{}", inputs.bed, format);
  if (spec.background == Background::kDuck && inputs.envelope) {
    graph += "[bed];";
    // The curve spread to every channel as it is (a plain conversion from
    // mono would lower it by 3 dB).
    graph += fmt::format("[{}:a:0]aresample={},{},{}[gain];", *inputs.envelope, f.sample_rate, mono,
                         spread_mono(f, all_channels(f)));
    graph += "[bed][gain]amultiply";
  }
  graph += "," + exact + "[bedx];";
  graph += fmt::format("[{}:a:0]aresample={},{},{},{}[voice];", inputs.voice, f.sample_rate, mono,
                       spread_mono(f, voice_channels(f)), exact);
  graph +=
      fmt::format("[bedx][voice]amix=inputs=2:duration=longest:normalize=0,alimiter=limit={}:level=0:latency=1,{}[out]",
                  number(kLimit), format);
  return graph;
}

std::vector<std::string> mix_args(const MixSpec& spec, const std::string& output) {
  std::vector<std::string> args{"-y"};
  int next = 0;
  const auto input = [&](const std::string& file) {
    args.insert(args.end(), {"-i", file});
    return next++;
  };
  MixInputs inputs;
  std::optional<int> picture;
  if (spec.picture) picture = input(*spec.picture);
  inputs.bed = picture && *spec.picture == spec.bed ? *picture : input(spec.bed);
  inputs.voice = input(spec.timeline);
  if (spec.background == Background::kDuck && spec.envelope) inputs.envelope = input(*spec.envelope);
  args.insert(args.end(), {"-filter_complex", build_mix_graph(spec, inputs)});
  if (picture) {
    const std::string bitrate = spec.format.channels > 2 ? "384k" : "192k";
    args.insert(args.end(), {"-map", fmt::format("{}:v:0", *picture), "-map", "[out]", "-c:v", "copy", "-c:a", "aac",
                             "-b:a", bitrate, "-movflags", "+faststart", output});
  } else {
    args.insert(args.end(), {"-map", "[out]", "-c:a", "libmp3lame", "-b:a", "192k", output});
  }
  return args;
}

}  // namespace korvinta::omnivoice

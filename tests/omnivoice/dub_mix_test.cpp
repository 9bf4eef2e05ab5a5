// The background under a dub: the ducking curve, the format the result
// keeps and ffmpeg's arguments as tables, and the mix itself run by the
// system's ffmpeg over lavfi clips, measured band by band.
#include "omnivoice/dub_mix.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "audio_measure.hpp"
#include "omnivoice/dub_audio.hpp"
#include "process/job_slot.hpp"
#include "support/progress_recorder.hpp"

namespace korvinta::omnivoice {
namespace {

namespace fs = std::filesystem;
using testing::level_db;
using testing::run_media;
using testing::sound_of;
using testing::steep;

// Converts a linear gain to decibels, so 0.5 gives about -6.02 dB and 1.0 gives exactly 0; a gain
// of zero gives negative infinity through std::log10.
double db(float gain) { return 20.0 * std::log10(gain); }

// Only the three exact lowercase words are read; a capitalised word, a leading space, the empty
// string or any other word gives no choice at all.
TEST(Background, ReadsTheThreeChoicesOnly) {
  EXPECT_EQ(parse_background("replace"), Background::kReplace);
  EXPECT_EQ(parse_background("duck"), Background::kDuck);
  EXPECT_EQ(parse_background("separate"), Background::kSeparate);
  for (const char* other : {"", "Duck", " duck", "both", "none"}) EXPECT_EQ(parse_background(other), std::nullopt);
}

// Judging by the table, duck_spans sorts clips by start, merges those less than a second apart,
// and drops clips that have no length or run backwards. For example, {2,4}, {3,3.5} and {4.5,5}
// become {2,5}: the second clip lies inside the first, and the third starts 0.5 s after 4.
TEST(DuckSpans, JoinLinesTooCloseForTheBedToComeBack) {
  struct Case {
    std::vector<TimeSpan> clips;
    std::vector<TimeSpan> spans;
  };
  const Case cases[] = {
      {{}, {}},
      {{{2, 4}, {6, 7}}, {{2, 4}, {6, 7}}},
      {{{6, 7}, {2, 4}}, {{2, 4}, {6, 7}}},      // in order of their start
      {{{2, 4}, {4.9, 6}}, {{2, 6}}},            // 0.9 s apart: one stretch
      {{{2, 4}, {5, 6}}, {{2, 4}, {5, 6}}},      // a whole second lets it come back
      {{{2, 4}, {3, 3.5}, {4.5, 5}}, {{2, 5}}},  // one inside another
      {{{2, 2}, {3, 2.5}}, {}},                  // nothing sounds
  };
  // Each failing case is identified by its clip count.
  for (const auto& c : cases) EXPECT_EQ(duck_spans(c.clips), c.spans) << c.clips.size();
}

// The sizes asserted here, 6001 values for 6 s and 1001 for 1 s, sample both ends of the curve.
// The curve falls linearly in decibels from 0 to -18 dB over the 0.3 s before a span, holds at -18
// dB through it, and rises again over the 0.3 s after it.
TEST(DuckEnvelope, RampsDownBeforeALineHoldsAndComesBackAfterIt) {
  const auto gain = duck_envelope({{2, 4}}, 6);
  ASSERT_EQ(gain.size(), 6001u);
  // Rounds a time to the nearest envelope index and reads that value in decibels; the exact 0.0
  // checks require the stored gain to be exactly 1.0.
  const auto at = [&](double t) { return db(gain[static_cast<std::size_t>(std::lround(t * kDuckEnvelopeRate))]); };
  EXPECT_EQ(at(0), 0.0);
  EXPECT_EQ(at(1.7), 0.0) << "the ramp starts 0.3 s before the line";
  EXPECT_NEAR(at(1.85), -9.0, 0.01) << "even in decibels";
  EXPECT_NEAR(at(2.0), -18.0, 0.01);
  EXPECT_NEAR(at(3.0), -18.0, 0.01);
  EXPECT_NEAR(at(4.0), -18.0, 0.01);
  EXPECT_NEAR(at(4.15), -9.0, 0.01);
  EXPECT_EQ(at(4.3), 0.0);
  EXPECT_EQ(at(6.0), 0.0);

  // A line at the very start: the curve begins part of the way down.
  const auto early = duck_envelope({{0.1, 1}}, 2);
  // A ramp for a line at 0.1 s would start at -0.2 s, so at t = 0 it is 0.2 of its 0.3 s along:
  // 0.2/0.3 × -18 = -12 dB.
  EXPECT_NEAR(db(early[0]), -12.0, 0.01);
  EXPECT_NEAR(db(early[100]), -18.0, 0.01);
  // A line past the end only shortens nothing.
  EXPECT_EQ(duck_envelope({{5, 9}}, 1).size(), 1001u);
}

// Four floats go out at 1000 Hz and come back through ffmpeg as raw f32le. 16 bytes is 4 samples
// of 4 bytes each, and the exact equality shows the values are stored as 32-bit floats with no
// conversion.
TEST(FloatWav, IsAFileFfmpegReadsBack) {
  // The process id in the name keeps concurrent test runs out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("korvinta-float-wav-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<float> samples{0.0f, 0.5f, -0.25f, 1.0f};
  korvinta::testing::write_file(dir / "f.wav", float_wav(samples, 1000));
  const std::string raw = run_media("ffmpeg", {"-v", "error", "-i", (dir / "f.wav").string(), "-f", "f32le", "-"});
  ASSERT_EQ(raw.size(), 16u);
  std::vector<float> back(4);
  std::memcpy(back.data(), raw.data(), 16);
  EXPECT_EQ(back, samples);
  EXPECT_EQ(sound_of(dir / "f.wav").format.sample_rate, 1000u);
  EXPECT_EQ(sound_of(dir / "f.wav").format.channels, 1u);
  fs::remove_all(dir);
}

// For mp3, rates above 48 kHz come down: 96000 becomes 48000, 88200 becomes 44100 and 192000
// becomes 48000. An odd rate such as 37800 becomes 48000, and mp3 keeps only mono or stereo. For
// video, 96000 and 88200 are kept but 192000 is not. The channel count decides the layout over its
// name: "5.1" with 4 channels gives 4.0, an unnamed or unknown 6-channel layout gives 5.1, and 12
// channels come down to 7.1.
TEST(MixFormat, KeepsTheOriginalsRateAndLayoutAsFarAsTheCodecCarries) {
  struct Case {
    media::AudioFormat bed;
    MixFormat mp3;
    MixFormat video;
  };
  const Case cases[] = {
      {{48000, 2, "stereo"}, {48000, 2, "stereo"}, {48000, 2, "stereo"}},
      {{44100, 1, "mono"}, {44100, 1, "mono"}, {44100, 1, "mono"}},
      {{96000, 2, "stereo"}, {48000, 2, "stereo"}, {96000, 2, "stereo"}},
      {{88200, 2, "stereo"}, {44100, 2, "stereo"}, {88200, 2, "stereo"}},
      {{192000, 2, "stereo"}, {48000, 2, "stereo"}, {48000, 2, "stereo"}},
      {{48000, 6, "5.1(side)"}, {48000, 2, "stereo"}, {48000, 6, "5.1"}},  // AAC's surrounds are at the back
      {{48000, 5, "5.0(side)"}, {48000, 2, "stereo"}, {48000, 5, "5.0"}},
      {{48000, 4, "quad(side)"}, {48000, 2, "stereo"}, {48000, 4, "quad(side)"}},
      {{48000, 6, ""}, {48000, 2, "stereo"}, {48000, 6, "5.1"}},
      {{32000, 2, "downmix"}, {32000, 2, "stereo"}, {32000, 2, "stereo"}},
      {{37800, 1, ""}, {48000, 1, "mono"}, {48000, 1, "mono"}},
      {{48000, 12, "7.1.4"}, {48000, 2, "stereo"}, {48000, 8, "7.1"}},
      {{48000, 6, "FL+FR+FC+LFE+BL+BR"}, {48000, 2, "stereo"}, {48000, 6, "5.1"}},  // no name ffmpeg 5.1 knows
      {{48000, 4, "5.1"}, {48000, 2, "stereo"}, {48000, 4, "4.0"}},                 // a name for another count
  };
  // Each bed is checked against both targets; the failure message shows its rate and layout.
  for (const auto& c : cases) {
    EXPECT_EQ(mix_format(c.bed, MixTarget::kMp3), c.mp3) << c.bed.sample_rate << " " << c.bed.layout;
    EXPECT_EQ(mix_format(c.bed, MixTarget::kVideo), c.video) << c.bed.sample_rate << " " << c.bed.layout;
  }
}

// The centre channel is index 2 in 3.0, 5.1, 5.1(side) and 7.1. Layouts without a centre, such as
// 2.1, quad and 6.0(front), put the voice on the front pair, and mono uses its only channel.
TEST(VoiceChannels, TheCentreWhereThereIsOneElseTheFrontPair) {
  struct Case {
    std::uint32_t channels;
    std::string layout;
    std::vector<std::uint32_t> voice;
  };
  const Case cases[] = {
      {1, "mono", {0}}, {2, "stereo", {0, 1}}, {3, "2.1", {0, 1}}, {3, "3.0", {2}},           {4, "quad", {0, 1}},
      {6, "5.1", {2}},  {6, "5.1(side)", {2}}, {8, "7.1", {2}},    {6, "6.0(front)", {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_channels({48000, c.channels, c.layout}), c.voice) << c.layout;
}

// Each path is passed once to -i, so when the picture and bed are different files, the picture
// becomes input 0 and the bed and timeline shift to 1 and 2. The graph must name those same
// numbers. An envelope file, and with it amultiply, appears only when ducking. A video map is
// added only when there is a picture.
TEST(MixArgs, EachFileIsReadOnceAndTheGraphNamesItsNumber) {
  struct Case {
    Background background;
    std::optional<std::string> picture;
    std::string bed;
    std::vector<std::string> inputs;
    std::string bed_source;
    std::string voice_source;
    std::vector<std::string> maps;
  };
  const Case cases[] = {
      {Background::kDuck, std::nullopt, "/v.mp4", {"/v.mp4", "/t.wav", "/e.wav"}, "[0:a:0]", "[1:a:0]", {"[out]"}},
      {Background::kSeparate, std::nullopt, "/s.flac", {"/s.flac", "/t.wav"}, "[0:a:0]", "[1:a:0]", {"[out]"}},
      {Background::kDuck, "/v.mp4", "/v.mp4", {"/v.mp4", "/t.wav", "/e.wav"}, "[0:a:0]", "[1:a:0]", {"0:v:0", "[out]"}},
      {Background::kSeparate,
       "/v.mp4",
       "/s.flac",
       {"/v.mp4", "/s.flac", "/t.wav"},
       "[1:a:0]",
       "[2:a:0]",
       {"0:v:0", "[out]"}},
  };
  for (const auto& c : cases) {
    // Only the duck spec is given an envelope, matching the three-input duck cases and two-input
    // separate cases in the table.
    MixSpec spec{.background = c.background,
                 .bed = c.bed,
                 .picture = c.picture,
                 .timeline = "/t.wav",
                 .envelope = c.background == Background::kDuck ? std::optional<std::string>("/e.wav") : std::nullopt,
                 .format = {48000, 2, "stereo"},
                 .length = 480000};
    const auto args = mix_args(spec, "/out");
    std::vector<std::string> inputs, maps;
    std::string graph;
    // Stopping at i + 1 < size means the final output path is never read as the value of a flag.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-i") inputs.push_back(args[i + 1]);
      if (args[i] == "-map") maps.push_back(args[i + 1]);
      if (args[i] == "-filter_complex") graph = args[i + 1];
    }
    EXPECT_EQ(inputs, c.inputs);
    EXPECT_EQ(maps, c.maps);
    // The bed's chain must open the graph, realigned to start at zero, while the voice is
    // resampled to the format's 48 kHz.
    EXPECT_TRUE(graph.starts_with(c.bed_source + "aresample=async=1:first_pts=0")) << graph;
    EXPECT_NE(graph.find(c.voice_source + "aresample=48000"), std::string::npos) << graph;
    EXPECT_EQ(graph.find("amultiply") != std::string::npos, c.background == Background::kDuck) << graph;
    EXPECT_EQ(args.back(), "/out");
  }
}

// The mix run for real.
class MixTest : public ::testing::Test {
 protected:
  // The name joins the process id and the test name, so each test of the fixture gets its own
  // directory even when runs overlap.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvinta-mix-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path video(const std::string& name, double seconds, const std::string& channels, int rate,
                 const std::string& layout) {
    return testing::lavfi_video(dir_ / name, seconds, channels, rate, layout);
  }
  // A dub track (mono, 16-bit, 24 kHz) of an 8 kHz tone in `spans`.
  fs::path timeline(double seconds, const std::vector<TimeSpan>& spans, double amplitude = 0.3) {
    // The gate is "0" plus one between() term per span, so it is 1 inside a span and 0 outside;
    // spans that overlap would sum to 2. An 8 kHz tone fits under the 12 kHz limit of a 24 kHz
    // track.
    std::string gate = "0";
    for (const auto& s : spans) {
      gate += "+between(t," + common::format_fixed(s.start, 3) + "," + common::format_fixed(s.end, 3) + ")";
    }
    // The name is fixed, so a second call in the same test overwrites the first track.
    const fs::path file = dir_ / "timeline.wav";
    run_media("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                         "aevalsrc='" + common::format_fixed(amplitude, 3) + "*sin(2*PI*8000*t)*(" + gate +
                             ")':s=24000:d=" + common::format_fixed(seconds, 3),
                         "-c:a", "pcm_s16le", file.string()});
    return file;
  }
  fs::path envelope(const std::vector<TimeSpan>& spans, double seconds) {
    const fs::path file = dir_ / "duck.wav";
    // The spans go through duck_spans before the curve is drawn, and the curve is written as a
    // float WAV at the envelope rate for the mix to read.
    korvinta::testing::write_file(file, float_wav(duck_envelope(duck_spans(spans), seconds), kDuckEnvelopeRate));
    return file;
  }
  fs::path mix(MixSpec spec, const std::string& name) {
    const fs::path out = dir_ / name;
    fs::remove(out);  // a file there would have the mix placed beside it
    // Each mix runs with a fresh JobState. A failed mix is reported, but its path is still
    // returned, so the measurements that follow fail too.
    JobState state;
    auto placed = mix_dub_audio("ffmpeg", "ffprobe", spec, out.string(), std::nullopt, state);
    EXPECT_TRUE(placed) << placed.error();
    return out;
  }

  fs::path dir_;
};

// The bed is a 440 Hz tone, the voice an 8 kHz one: each is measured in its
// own band, the bed below 1.5 kHz.
TEST_F(MixTest, DuckLowersTheBedUnderEachLineAndKeepsItElsewhere) {
  // The gaps of 2 s and 2.5 s are well over a second, so each line is ducked on its own. The quiet
  // windows 0.5-1.5, 4.5-5.5, 7.5-9.0 and 11.5-11.9 all lie clear of the 0.3 s ramps.
  const std::vector<TimeSpan> lines{{2, 4}, {6, 7}, {9.5, 11}};
  const fs::path original = video("bed.mp4", 12, "0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)", 48000, "stereo");
  const MixSpec base{.background = Background::kDuck,
                     .bed = original.string(),
                     .timeline = timeline(12, lines).string(),
                     .envelope = envelope(lines, 12).string(),
                     .format = {48000, 2, "stereo"},
                     .length = 12 * 48000};
  MixSpec as_video = base;
  as_video.picture = original.string();
  // The steep filters split the two tones: the 440 Hz bed survives the 1.5 kHz lowpass, and the 8
  // kHz voice survives the 2 kHz highpass.
  const std::string bed_band = steep("lowpass=f=1500");
  const std::string voice_band = steep("highpass=f=2000");
  // The same spec makes an mp3 without a picture and an mp4 with one; both must come out as 48 kHz
  // stereo and 12 s long.
  for (const auto& out : {mix(base, "dub.mp3"), mix(as_video, "dub.mp4")}) {
    SCOPED_TRACE(out.filename().string());
    const auto sound = sound_of(out);
    EXPECT_EQ(sound.format, (media::AudioFormat{48000, 2, "stereo"}));
    EXPECT_NEAR(sound.duration, 12.0, 0.03);
    for (const auto& [from, to] : {std::pair{0.5, 1.5}, {4.5, 5.5}, {7.5, 9.0}, {11.5, 11.9}}) {
      EXPECT_NEAR(level_db(out, 0, bed_band, from, to), level_db(original, 0, bed_band, from, to), 0.5)
          << "between lines at " << from;
    }
    for (const auto& line : lines) {
      // Trimming 0.1 s from each end keeps the window on the held -18 dB part of the curve, and
      // away from where the tone switches on and off.
      const double from = line.start + 0.1, to = line.end - 0.1;
      EXPECT_NEAR(level_db(out, 1, bed_band, from, to) - level_db(original, 1, bed_band, from, to), -18.0, 1.0)
          << "under the line at " << line.start;
      for (const int channel : {0, 1}) {
        // In stereo the voice goes to channels 0 and 1, so each must match the mono track's
        // unfiltered level.
        EXPECT_NEAR(level_db(out, channel, voice_band, from, to), level_db(base.timeline, 0, "", from, to), 0.5)
            << "the voice at its own level, in both channels";
      }
    }
    // 1.8-1.9 s lies inside the 1.7-2.0 s ramp, where the curve runs from -6 to -12 dB; the bounds
    // of -3 and -15 only confirm that the bed is partly down.
    const double ramp = level_db(out, 0, bed_band, 1.8, 1.9) - level_db(original, 0, bed_band, 1.8, 1.9);
    EXPECT_LT(ramp, -3.0) << "on its way down";
    EXPECT_GT(ramp, -15.0) << "on its way down";
  }
}

// The voice channel is 0 for mono and for mp3 downmixes, 1 for either side of stereo, and 2 for
// the 5.1 centre. In 5.1, channel 0 carries only the bed, so its voice band must stay silent.
TEST_F(MixTest, KeepsTheOriginalsRateAndChannelsWithTheVoiceInTheCentre) {
  struct Case {
    std::string channels;
    int rate;
    std::string layout;
    MixTarget target;
    media::AudioFormat result;
    int voice_channel;  // where the voice is heard
    int bed_only;       // a channel that carries no voice, or -1
  };
  const std::string tone = "0.1*sin(2*PI*440*t)";
  const Case cases[] = {
      {tone, 44100, "mono", MixTarget::kMp3, {44100, 1, "mono"}, 0, -1},
      {tone + "|" + tone, 96000, "stereo", MixTarget::kVideo, {96000, 2, "stereo"}, 1, -1},
      {tone + "|" + tone, 96000, "stereo", MixTarget::kMp3, {48000, 2, "stereo"}, 1, -1},
      {tone + "|" + tone + "|0|0|" + tone + "|" + tone, 48000, "5.1(side)", MixTarget::kVideo, {48000, 6, "5.1"}, 2, 0},
      {tone + "|" + tone + "|0|0|" + tone + "|" + tone,
       48000,
       "5.1(side)",
       MixTarget::kMp3,
       {48000, 2, "stereo"},
       0,
       -1},
  };
  // One dub track and curve for every case, and one original for the
  // cases that share its sound.
  const std::vector<TimeSpan> lines{{1, 2}};
  const fs::path dub_track = timeline(3, lines);
  const fs::path curve = envelope(lines, 3);
  // Originals are keyed by channel expression, rate and layout, so the two stereo cases at 96 kHz
  // share one file and so do the two 5.1 cases.
  std::map<std::string, fs::path> originals;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout + " " + std::to_string(c.rate));
    const std::string bed_sound = c.channels + " " + std::to_string(c.rate) + " " + c.layout;
    if (!originals.contains(bed_sound)) {
      originals[bed_sound] = video("bed" + std::to_string(originals.size()) + ".mp4", 3, c.channels, c.rate, c.layout);
    }
    const fs::path original = originals[bed_sound];
    // The channel count is inferred from the layout name: 1 for mono, 2 for stereo, and 6 for
    // anything else. The length uses the result's rate, so a 96 kHz bed mixed to mp3 gives 3 ×
    // 48000 = 144000 samples.
    MixSpec spec{.background = Background::kDuck,
                 .bed = original.string(),
                 .timeline = dub_track.string(),
                 .envelope = curve.string(),
                 .format = mix_format({static_cast<std::uint32_t>(c.rate),
                                       static_cast<std::uint32_t>(c.layout == "mono"     ? 1
                                                                  : c.layout == "stereo" ? 2
                                                                                         : 6),
                                       c.layout},
                                      c.target),
                 .length = static_cast<std::uint64_t>(3 * c.result.sample_rate)};
    // Only the video target is given a picture, so the mp3 has no video stream to map.
    if (c.target == MixTarget::kVideo) spec.picture = original.string();
    const fs::path out = mix(spec, c.target == MixTarget::kVideo ? "dub.mp4" : "dub.mp3");
    const auto sound = sound_of(out);
    EXPECT_EQ(sound.format, c.result);
    const std::string voice_band = steep("highpass=f=2000");
    // 1.1-1.9 s lies inside the 1-2 s line.
    EXPECT_NEAR(level_db(out, c.voice_channel, voice_band, 1.1, 1.9), level_db(spec.timeline, 0, "", 1.1, 1.9), 0.5);
    if (c.bed_only >= 0) {
      EXPECT_LT(level_db(out, c.bed_only, voice_band, 1.1, 1.9), -60.0);
    }
  }
}

// A stream copied out of a longer file or with an offset starts later (or
// earlier) than the picture: the click the bed has at 3 s of its own time
// stays where it was against the picture.
TEST_F(MixTest, TheBedStaysWithThePictureWhereTheSoundStartsLateOrEarly) {
  // The click is one sample of 0.5 at n = 144000, which is 3.0 s at 48 kHz, on the left channel
  // only.
  const fs::path plain = video("plain.mp4", 6, "0.1*sin(2*PI*440*t)+0.5*eq(n,144000)|0", 48000, "stereo");
  struct Case {
    std::string name;
    std::vector<std::string> remux;  // how the picture and sound are put together again
    double click;                    // where the click is against the file's start
  };
  const Case cases[] = {
      {"late.mp4",
       {"-i", plain.string(), "-itsoffset", "0.5", "-i", plain.string(), "-map", "0:v", "-map", "1:a"},
       3.5},
      {"early.mp4",
       {"-itsoffset", "0.5", "-i", plain.string(), "-i", plain.string(), "-map", "0:v", "-map", "1:a"},
       3.0},
  };
  // With no spans, the gate stays at "0" and the track is silent, while an empty span list leaves
  // the curve flat at 0 dB, so the bed passes through untouched. 6.5 s covers the 0.5 s shift.
  const fs::path silent_track = timeline(6.5, {});
  const fs::path flat_curve = envelope({}, 6.5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = dir_ / c.name;
    std::vector<std::string> args{"-v", "error", "-y"};
    args.insert(args.end(), c.remux.begin(), c.remux.end());
    // -c copy remuxes the file without re-encoding, so the shifted timestamps survive into the
    // file under test.
    args.insert(args.end(), {"-c", "copy", original.string()});
    run_media("ffmpeg", args);
    const auto before = testing::decoded_samples(original, 2, 48000);
    // This checks the remuxed original before any mix runs, so a failure here points at the setup
    // rather than the mix.
    ASSERT_NEAR(testing::loudest_at(before, 2, 0, 48000, 2, 5), c.click, 0.02);
    MixSpec spec{.background = Background::kDuck,
                 .bed = original.string(),
                 .picture = original.string(),
                 .timeline = silent_track.string(),
                 .envelope = flat_curve.string(),
                 .format = {48000, 2, "stereo"},
                 .length = static_cast<std::uint64_t>(6.5 * 48000)};
    // The elements of a braced list are evaluated left to right, so the mp4 is mixed with the
    // picture before the lambda resets it and mixes the mp3.
    for (const auto& out : {mix(spec, "dub.mp4"), [&] {
                              spec.picture.reset();
                              return mix(spec, "dub.mp3");
                            }()}) {
      const auto after = testing::decoded_samples(out, 2, 48000);
      EXPECT_NEAR(testing::loudest_at(after, 2, 0, 48000, 2, 5), c.click, 0.02) << out.filename();
    }
  }
}

// A loud bed under a loud voice: the limiter takes the peaks to -1 dBTP,
// and only the peaks: the bed alone keeps its level.
TEST_F(MixTest, TheLimiterHoldsTheTruePeakWithoutLoweringTheRest) {
  // A 0.7 tone peaks at 20·log10(0.7) ≈ -3.1 dBFS, below -1 on its own. With the 0.7 voice added,
  // the sum can reach about 1.4, which only the limiter can bring back down.
  const fs::path original = video("loud.mp4", 4, "0.7*sin(2*PI*440*t)|0.7*sin(2*PI*440*t)", 48000, "stereo");
  // A separate background has no envelope, so nothing is ducked and only the limiter can lower the
  // peaks.
  MixSpec spec{.background = Background::kSeparate,
               .bed = original.string(),
               .timeline = timeline(4, {{1.5, 2.5}}, 0.7).string(),
               .format = {48000, 2, "stereo"},
               .length = 4 * 48000};
  const fs::path mp3 = mix(spec, "dub.mp3");
  spec.picture = original.string();
  const fs::path mp4 = mix(spec, "dub.mp4");
  for (const auto& out : {mp3, mp4}) {
    SCOPED_TRACE(out.filename().string());
    EXPECT_LE(testing::true_peak_db(out), -1.0);
    // 0.3-1.3 s comes before the voice starts at 1.5 s, so the bed alone there must stay within
    // 0.3 dB of the original.
    EXPECT_NEAR(level_db(out, 0, "", 0.3, 1.3), level_db(original, 0, "", 0.3, 1.3), 0.3);
  }
}

}  // namespace
}  // namespace korvinta::omnivoice

// Every reference a voice is cloned from ends at -16 LUFS, however short or
// quiet the recording: a saved sample, a clone dub's prepared reference and
// the dubbing script's built-in voice, each measured afterwards by a real
// ffmpeg pass (the ebur128 filter, not the loudnorm the code uses).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "common/crypto.hpp"
#include "omnivoice/scripts.hpp"
#include "omnivoice/voice_sample.hpp"
#include "process/probe.hpp"
#include "support/build_dir.hpp"
#include "voice_fixture.hpp"

namespace korvinta::omnivoice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

constexpr double kTarget = -16.0;
constexpr double kTolerance = 1.5;
// Short clips are the point: loudnorm alone leaves those under 3 s near silent.
constexpr double kLengths[] = {1.0, 2.5, 3.5, 6.0};
constexpr double kLevels[] = {-50.0, -15.0};
const std::string kFfmpeg = "/usr/bin/ffmpeg";

std::string run_measured(const std::string& program, std::vector<std::string> args) {
  auto done =
      process::run_probe({.program = program, .args = std::move(args), .time_limit = 120s, .output_cap = 16 << 20});
  EXPECT_TRUE(done && done->succeeded()) << program << ": " << (done ? done->stderr_text : done.error());
  return done ? done->stdout_text + done->stderr_text : std::string();
}

double number_after(const std::string& text, const std::string& label, size_t from = 0) {
  const size_t at = text.find(label, from);
  EXPECT_NE(at, std::string::npos) << label << " in " << text;
  return at == std::string::npos ? 0 : std::stod(text.substr(at + label.size()));
}

// The integrated loudness of the ebur128 filter's summary, and the length
// ffmpeg reads.
struct Measured {
  double lufs = 0;
  double seconds = 0;
};

// Each file measured by an ebur128 filter of its own, all in one ffmpeg run
// (a run costs more to start than to measure a few seconds); with
// `first_seconds`, only that much of each file is read.
std::vector<Measured> measure_each(const std::vector<fs::path>& files, const std::vector<double>& first_seconds = {}) {
  std::vector<std::string> args = {"-hide_banner", "-nostats"};
  std::string graph;
  std::vector<std::string> outputs;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i < first_seconds.size()) args.insert(args.end(), {"-t", std::to_string(first_seconds[i])});
    args.insert(args.end(), {"-i", files[i].string()});
    const std::string n = std::to_string(i);
    graph += (i ? ";[" : "[") + n + ":a:0]ebur128[m" + n + "]";
    outputs.insert(outputs.end(), {"-map", "[m" + n + "]", "-f", "null", "-"});
  }
  args.insert(args.end(), {"-filter_complex", graph});
  args.insert(args.end(), outputs.begin(), outputs.end());
  const std::string report = run_measured(kFfmpeg, std::move(args));

  std::vector<Measured> measured;
  for (size_t i = 0; i < files.size(); ++i) {
    Measured m;
    // "Input #i, wav, from '…':" and below it "Duration: HH:MM:SS.hh".
    const size_t input = report.find("Input #" + std::to_string(i) + ",");
    const size_t duration = report.find("Duration: ", input == std::string::npos ? report.size() : input);
    EXPECT_NE(duration, std::string::npos) << "the length of " << files[i] << " in " << report;
    if (duration != std::string::npos) {
      const std::string d = report.substr(duration + 10, 11);
      m.seconds = std::stod(d.substr(0, 2)) * 3600 + std::stod(d.substr(3, 2)) * 60 + std::stod(d.substr(6));
    }
    // The filters are named by their place in the graph; each writes its
    // summary once, at the end, after its lines of running figures.
    const std::string name = "[Parsed_ebur128_" + std::to_string(i) + " @";
    size_t summary = std::string::npos;
    for (size_t at = report.find(name); at != std::string::npos; at = report.find(name, at + 1)) {
      const size_t line_end = report.find('\n', at);
      if (report.substr(at, line_end - at).find("] Summary:") != std::string::npos) summary = at;
    }
    EXPECT_NE(summary, std::string::npos) << "the summary of " << files[i] << " in " << report;
    if (summary != std::string::npos) m.lufs = number_after(report, "I:", summary);
    measured.push_back(m);
  }
  return measured;
}

struct Clip {
  double seconds;
  double lufs;
  fs::path file;
};

// Speech of every length at every level, as the page records it: mono
// 48 kHz 16-bit (the loudest clips at a few peaks). Each case runs as a
// program of its own, so the clips are made once for the build and kept in
// its folder, under a name that changes with what they are made of; a
// folder of them is made aside and renamed into place whole.
std::vector<Clip> loudness_clips() {
  const std::string text = "大家好，下面开始播放这段内容。今天我们来谈一谈天气，明天可能会下雨。";
  std::string recipe = text;
  for (const double seconds : kLengths) recipe += " " + std::to_string(seconds);
  for (const double lufs : kLevels) recipe += " " + std::to_string(lufs);
  const fs::path folder =
      korvinta::testing::build_dir() / "test-clips" / ("loudness-" + common::sha256_hex(recipe).substr(0, 16));
  std::vector<Clip> clips;
  for (const double seconds : kLengths) {
    for (const double lufs : kLevels) {
      clips.push_back({seconds, lufs, folder / (std::to_string(seconds) + "s" + std::to_string(lufs) + ".wav")});
    }
  }
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return clips;

  const fs::path making = folder.parent_path() / (folder.filename().string() + "-" + std::to_string(::getpid()));
  fs::remove_all(making, ec);
  fs::create_directories(making);
  const fs::path speech = making / "speech.wav";
  run_measured("/usr/bin/espeak-ng", {"-v", "cmn", "-w", speech.string(), text});
  std::vector<double> lengths(std::begin(kLengths), std::end(kLengths));
  const auto measured = measure_each(std::vector<fs::path>(lengths.size(), speech), lengths);
  std::vector<std::string> args = {"-v", "error", "-y", "-i", speech.string()};
  for (const auto& clip : clips) {
    const size_t at = static_cast<size_t>(std::find(lengths.begin(), lengths.end(), clip.seconds) - lengths.begin());
    const double gain = clip.lufs - (at < measured.size() ? measured[at].lufs : 0.0);
    args.insert(args.end(),
                {"-map", "0:a:0", "-t", std::to_string(clip.seconds), "-af", "volume=" + std::to_string(gain) + "dB",
                 "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", (making / clip.file.filename()).string()});
  }
  run_measured(kFfmpeg, std::move(args));
  fs::remove(speech, ec);
  if (::testing::Test::HasFailure()) {
    fs::remove_all(making, ec);
    return {};
  }
  // Another program may have put its folder there first: it holds the same.
  fs::rename(making, folder, ec);
  if (ec) fs::remove_all(making, ec);
  return clips;
}

class ReferenceLoudnessTest : public testing::VoiceHomeTest {
 protected:
  static void SetUpTestSuite() { clips_ = loudness_clips(); }
  void SetUp() override {
    VoiceHomeTest::SetUp();
    ::setenv("PATH", "/usr/bin:/bin", 1);  // where the saved sample's ffmpeg is found
  }

  // `normalise` makes the reference of a recording; it must end at the
  // target, as long as the recording.
  static void expect_every_clip_at_target(const std::function<fs::path(const fs::path&)>& normalise) {
    ASSERT_EQ(clips_.size(), std::size(kLengths) * std::size(kLevels));
    std::vector<fs::path> references;
    for (const auto& clip : clips_) {
      references.push_back(normalise(clip.file));
      ASSERT_FALSE(references.back().empty()) << clip.seconds << " s at " << clip.lufs << " LUFS";
    }
    const auto measured = measure_each(references);
    ASSERT_EQ(measured.size(), clips_.size());
    for (size_t i = 0; i < clips_.size(); ++i) {
      const auto& clip = clips_[i];
      EXPECT_NEAR(measured[i].lufs, kTarget, kTolerance) << clip.seconds << " s at " << clip.lufs << " LUFS";
      EXPECT_NEAR(measured[i].seconds, clip.seconds, 0.02) << clip.seconds << " s at " << clip.lufs << " LUFS";
    }
  }

  static inline std::vector<Clip> clips_;
};

TEST_F(ReferenceLoudnessTest, SavedSamples) {
  expect_every_clip_at_target([](const fs::path& recording) {
    const auto saved = store_voice_sample(common::base64_encode(read_file(recording)));
    EXPECT_TRUE(saved) << saved.error();
    return saved ? fs::path(*saved) : fs::path();
  });
}

TEST_F(ReferenceLoudnessTest, PreparedReferencesOfACloneDub) {
  int n = 0;
  expect_every_clip_at_target([&](const fs::path& recording) {
    const fs::path folder = root_ / ("dub" + std::to_string(n++));
    fs::create_directories(folder);
    JobState state;
    const auto prepared = prepare_reference_audio("/usr/bin/ffmpeg", "/usr/bin/ffprobe", recording, folder, state);
    EXPECT_TRUE(prepared) << prepared.error();
    return prepared.value_or(fs::path());
  });
}

// The script puts the built-in voice's reference (a 16-bit WAV it wrote
// itself) at the target before cloning from it.
TEST_F(ReferenceLoudnessTest, TheDubbingScriptsBuiltInVoiceReference) {
  const fs::path script = root_ / "dub.py";
  testing::write_file(script, std::string(dub_script()));
  int n = 0;
  expect_every_clip_at_target([&](const fs::path& recording) {
    const fs::path reference = root_ / ("voice-ref-" + std::to_string(n++) + ".wav");
    fs::copy_file(recording, reference);
    run_measured(
        "/usr/bin/python3",
        {"-c", "import runpy, sys; runpy.run_path(sys.argv[1])['normalize_reference'](sys.argv[2], sys.argv[3])",
         script.string(), kFfmpeg, reference.string()});
    EXPECT_FALSE(fs::exists(fs::path(reference).replace_extension("norm.wav")));
    return reference;
  });
}

}  // namespace
}  // namespace korvinta::omnivoice

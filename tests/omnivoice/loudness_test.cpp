// Every reference a voice is cloned from ends at -16 LUFS, however short or
// quiet the recording: a saved sample, a clone dub's prepared reference and
// the dubbing script's built-in voice, each measured afterwards by a real
// ffmpeg pass (the ebur128 filter, not the loudnorm the code uses).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "common/crypto.hpp"
#include "omnivoice/scripts.hpp"
#include "omnivoice/voice_sample.hpp"
#include "process/probe.hpp"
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
  auto done = process::run_probe({.program = program, .args = std::move(args), .time_limit = 120s});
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
Measured measure(const fs::path& file, std::optional<double> first_seconds = std::nullopt) {
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-i", file.string()};
  if (first_seconds) args.insert(args.end(), {"-t", std::to_string(*first_seconds)});
  args.insert(args.end(), {"-af", "ebur128", "-f", "null", "-"});
  const std::string report = run_measured(kFfmpeg, std::move(args));
  const size_t summary = report.rfind("Summary:");
  const std::string duration = report.substr(report.find("Duration: ") + 10, 11);  // HH:MM:SS.hh
  return {
      number_after(report, "I:", summary == std::string::npos ? 0 : summary),
      std::stod(duration.substr(0, 2)) * 3600 + std::stod(duration.substr(3, 2)) * 60 + std::stod(duration.substr(6))};
}

struct Clip {
  double seconds;
  double lufs;
  fs::path file;
};

class ReferenceLoudnessTest : public testing::VoiceHomeTest {
 protected:
  // Speech of every length at every level, as the page records it: mono
  // 48 kHz 16-bit (the loudest clips at a few peaks).
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("korvinta-loudness-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    const fs::path speech = folder_ / "speech.wav";
    run_measured("/usr/bin/espeak-ng", {"-v", "cmn", "-w", speech.string(),
                                        "大家好，下面开始播放这段内容。今天我们来谈一谈天气，明天可能会下雨。"});
    for (const double seconds : kLengths) {
      const double measured = measure(speech, seconds).lufs;
      for (const double lufs : kLevels) {
        const fs::path file = folder_ / (std::to_string(seconds) + "s" + std::to_string(lufs) + ".wav");
        run_measured(kFfmpeg, {"-v", "error", "-y", "-i", speech.string(), "-t", std::to_string(seconds), "-af",
                               "volume=" + std::to_string(lufs - measured) + "dB", "-ac", "1", "-ar", "48000", "-c:a",
                               "pcm_s16le", file.string()});
        clips_.push_back({seconds, lufs, file});
      }
    }
  }
  void SetUp() override {
    VoiceHomeTest::SetUp();
    ::setenv("PATH", "/usr/bin:/bin", 1);  // where the saved sample's ffmpeg is found
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // `normalise` makes the reference of a recording; it must end at the
  // target, as long as the recording.
  static void expect_every_clip_at_target(const std::function<fs::path(const fs::path&)>& normalise) {
    ASSERT_EQ(clips_.size(), std::size(kLengths) * std::size(kLevels));
    for (const auto& clip : clips_) {
      const fs::path reference = normalise(clip.file);
      ASSERT_FALSE(reference.empty());
      const Measured m = measure(reference);
      EXPECT_NEAR(m.lufs, kTarget, kTolerance) << clip.seconds << " s at " << clip.lufs << " LUFS";
      EXPECT_NEAR(m.seconds, clip.seconds, 0.02) << clip.seconds << " s at " << clip.lufs << " LUFS";
    }
  }

  static inline fs::path folder_;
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

// A temporary home for one voice test: HOME and XDG_DATA_HOME point into it,
// so the voice folder is the test's own; proxy variables are cleared so
// loopback is reached directly.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/event_sink.hpp"
#include "omnivoice/environment.hpp"
#include "process/runner.hpp"
#include "support/proc_files.hpp"
#include "support/progress_recorder.hpp"

namespace korvinta::omnivoice::testing {

namespace fs = std::filesystem;

// Records the "omnivoice" progress events a job sends.
class ProgressRecorder : public korvinta::testing::PhaseProgressRecorder {
 public:
  ProgressRecorder() : PhaseProgressRecorder("omnivoice") {}
  // The messages with repeats in a row folded into one.
  std::vector<std::string> distinct_messages() {
    std::vector<std::string> out;
    for (auto& m : messages()) {
      if (out.empty() || out.back() != m) out.push_back(std::move(m));
    }
    return out;
  }
};

using korvinta::testing::read_file;
using korvinta::testing::write_file;

// How many processes have `needle` in their command line (of those that
// could be read: one that ends meanwhile is not counted).
inline std::size_t processes_mentioning(const std::string& needle) {
  return korvinta::testing::processes_where(
             "cmdline", [&](const std::string& cmdline) { return cmdline.find(needle) != std::string::npos; })
      .size();
}

inline const std::string kFakes = KORVINTA_SOURCE_DIR "/tests/fakes";

// A ready voice environment made by the fake uv itself: the venv with
// PyTorch and OmniVoice (the stubs), as the installer leaves it.
inline void make_voice_environment(const fs::path& home) {
  fs::create_directories(home);
  fs::copy_file(kFakes + "/uv", home / "uv", fs::copy_options::overwrite_existing);
  ::setenv("KORVINTA_FAKE_VOICE_STUBS", (kFakes + "/voice-stubs").c_str(), 1);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"venv", (home / "venv").string(), "--python", "3.12"},
           {"pip", "install", "--python", (home / "venv/bin/python").string(), "omnivoice"}}) {
    process::Command command{(home / "uv").string(), args};
    configure_python_env(command, home, std::nullopt);
    command.env.emplace_back("UV_NO_CONFIG", "1");
    command.env.emplace_back("KORVINTA_FAKE_UV_LOG", std::nullopt);
    JobState state;
    auto made = process::run_process_captured(command, state);
    ASSERT_TRUE(made) << args[0] << ": " << made.error();
  }
}

// The stand-in separator's model: what the stub torch.load reads and the
// stub Demucs takes for htdemucs.
inline constexpr std::string_view kFakeSeparatorModel = R"({"klass": "HTDemucs"})";

// The separator added to a voice environment as its installer leaves it: the
// stub Demucs in the venv, the model and the marker naming its sum, which the
// test build is told to pin (KORVINTA_TEST_SHA256_SEPARATOR).
inline void install_fake_separator(const fs::path& home, const std::string& model_sha256) {
  process::Command command{(home / "uv").string(),
                           {"pip", "install", "--python", (home / "venv/bin/python").string(), "demucs==4.0.1"}};
  configure_python_env(command, home, std::nullopt);
  command.env.emplace_back("UV_NO_CONFIG", "1");
  command.env.emplace_back("KORVINTA_FAKE_UV_LOG", std::nullopt);
  JobState state;
  auto made = process::run_process_captured(command, state);
  ASSERT_TRUE(made) << made.error();
  write_file(home / "separator/955717e8-8726e21a.th", std::string(kFakeSeparatorModel));
  write_file(home / "separator/ready.json", R"({"file":"955717e8-8726e21a.th","sha256":")" + model_sha256 + "\"}");
  ::setenv("KORVINTA_TEST_SHA256_SEPARATOR", model_sha256.c_str(), 1);
}

class VoiceHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvinta-voice-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    fs::create_directories(root_ / "home");
    home_ = root_ / "data" / "korvinta" / "omnivoice";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path home_;  // the voice folder under the test's data home
};

}  // namespace korvinta::omnivoice::testing

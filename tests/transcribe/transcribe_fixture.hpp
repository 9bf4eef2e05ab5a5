// A temporary home for one test: HOME and XDG_DATA_HOME point into it, so the
// application data folder ("korvinta") and its "whisper" folder are the
// test's own; proxy variables are cleared so loopback is reached directly.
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
#include "support/progress_recorder.hpp"

namespace korvinta::transcribe::testing {

namespace fs = std::filesystem;

// Records the "transcribe" progress events a job sends.
class ProgressRecorder : public korvinta::testing::PhaseProgressRecorder {
 public:
  ProgressRecorder() : PhaseProgressRecorder("transcribe") {}
};

using korvinta::testing::read_file;
using korvinta::testing::write_file;

class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvinta-transcribe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    fs::create_directories(root_ / "home");
    whisper_ = root_ / "data" / "korvinta" / "whisper";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path whisper_;  // the recogniser's folder under the test's data home
};

}  // namespace korvinta::transcribe::testing

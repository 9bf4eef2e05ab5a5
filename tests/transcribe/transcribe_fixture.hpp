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

namespace korvinta::transcribe::testing {

namespace fs = std::filesystem;

// Records the job-progress events a job sends.
class ProgressRecorder : public EventSink {
 public:
  struct Event {
    std::optional<double> percent;
    std::string message;
  };
  void emit(std::string_view event, std::string payload) override {
    const auto json = nlohmann::json::parse(payload);
    std::lock_guard lock(mutex_);
    if (event != "job-progress" || json.at("phase") != "transcribe") {
      foreign_ = true;
      return;
    }
    events_.push_back({json.at("percent").is_null() ? std::nullopt : std::optional(json.at("percent").get<double>()),
                       json.at("message").get<std::string>()});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.message);
    return out;
  }
  bool saw(std::string_view message) {
    for (const auto& e : events()) {
      if (e.message == message) return true;
    }
    return false;
  }
  bool foreign() {
    std::lock_guard lock(mutex_);
    return foreign_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  bool foreign_ = false;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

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

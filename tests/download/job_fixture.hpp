// What the job tests share: a private home and data folder for the code under
// test, a folder of programs put first on PATH, and a recorder of the events
// the jobs send.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "platform/app_folders.hpp"
#include "process/job_slot.hpp"
#include "test_folder.hpp"

namespace korvinta::download::test {

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(event, "job-progress");
    events_.push_back(nlohmann::ordered_json::parse(payload_json));
  }
  std::vector<nlohmann::ordered_json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e["message"].get<std::string>());
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::ordered_json> events_;  // members in the order sent
};

class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A "%" in the data folder checks that the result-path file, an output
    // template of yt-dlp, is escaped.
    home = root.path() / "home 100%";
    bin = root.path() / "bin";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(bin);
    // yt-dlp and the code under test read and write only below the test's
    // own home: no user configuration, cache or data folder is touched.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("KORVINTA_TEST_SITE_HOSTS", "127.0.0.1", 1);
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
    unsetenv("ALL_PROXY");
    unsetenv("all_proxy");
  }

  // This run's work folder, the one the code under test finds.
  std::filesystem::path work_folder() const {
    const auto work = platform::work_dir();
    EXPECT_TRUE(work.has_value()) << work.error();
    EXPECT_EQ(work.value_or(std::filesystem::path()).parent_path(), home / "data" / "korvinta" / "work");
    return work.value_or(std::filesystem::path());
  }

  TempFolder root;
  std::filesystem::path home;
  std::filesystem::path bin;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AppHandle app = sink;
  JobState state;
};

}  // namespace korvinta::download::test

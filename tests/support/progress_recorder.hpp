// Records the job-progress events of one phase that a job sends, and notes
// any other event; plus small file helpers for test fixtures.
#pragma once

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

namespace korvinta::testing {

class PhaseProgressRecorder : public EventSink {
 public:
  struct Event {
    std::optional<double> percent;
    std::string message;
  };
  explicit PhaseProgressRecorder(std::string phase) : phase_(std::move(phase)) {}

  void emit(std::string_view event, std::string payload) override {
    const auto json = nlohmann::json::parse(payload);
    std::lock_guard lock(mutex_);
    if (event != "job-progress" || json.at("phase") != phase_) {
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
  // True when an event of another kind or phase arrived.
  bool foreign() {
    std::lock_guard lock(mutex_);
    return foreign_;
  }

 private:
  std::string phase_;
  std::mutex mutex_;
  std::vector<Event> events_;
  bool foreign_ = false;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace korvinta::testing

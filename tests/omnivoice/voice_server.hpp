// The loopback stand-in for uv's release download and the model hub
// (tests/fakes/voice-server), started for one test and ended with it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/wait.hpp"

namespace korvinta::omnivoice::testing {

class VoiceServer {
 public:
  // `config` is the file the server reads for every request.
  explicit VoiceServer(std::filesystem::path config) : config_(std::move(config)) {}
  VoiceServer(const VoiceServer&) = delete;
  VoiceServer& operator=(const VoiceServer&) = delete;
  ~VoiceServer() { stop(); }

  // Writes to a ".tmp" sibling and then renames it over the config, so the server, which reads the
  // file on every request, sees either the old settings or the new ones and never a half-written
  // file.
  void configure(const nlohmann::json& settings) {
    std::ofstream(config_.string() + ".tmp") << settings.dump();
    std::filesystem::rename(config_.string() + ".tmp", config_);
  }

  void start() {
    int out[2];
    // The child's stdout is duplicated onto the pipe's write end, and both original ends are
    // closed in the child, so the child's printed port line comes back through `out[0]`.
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    const std::string program = KORVINTA_SOURCE_DIR "/tests/fakes/voice-server";
    const std::string config = config_.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(config.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    // Waits up to 20 seconds for the first line; the parent has already closed its own write end,
    // so only the child holds it.
    const auto line = korvinta::testing::read_line_within(out[0], std::chrono::seconds(20));
    ::close(out[0]);
    ASSERT_TRUE(line) << "the voice server did not say its port within 20 s";
    ASSERT_EQ(std::sscanf(line->c_str(), "PORT %d", &port_), 1) << *line;
  }
  // Kills and reaps the child, then zeroes `pid_`, so the destructor's later call does nothing.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::filesystem::path config_;
  // A value of 0 means no child is running.
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace korvinta::omnivoice::testing

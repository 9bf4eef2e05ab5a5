// The tidy job against the loopback account and AI service: an account
// client with a stored sign-in the fake accepts, an environment that points
// the job at the fake, a job state, recorded "tidy" progress and a folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/client_fixture.hpp"
#include "common/text.hpp"
#include "files/file_identity.hpp"
#include "subtitle_ai/bilingual.hpp"
#include "subtitle_ai/commands.hpp"
#include "subtitle_ai/tidy_job.hpp"
#include "support/background_job.hpp"
#include "support/progress_recorder.hpp"

namespace korvinta::subtitle_ai::testing {

inline constexpr const char* kChatPath = "/api/korvinta/ai/chat/completions";
inline constexpr const char* kToken = "tok-tidy";

// A chat-completion answer whose reply is `content`.
inline nlohmann::json chat_answer(const nlohmann::json& content, const char* finish = "stop") {
  return nlohmann::json{
      {"status", 200},
      {"json",
       {{"choices",
         {{{"index", 0}, {"finish_reason", finish}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}}};
}

// The model's reply with these cues ({"cues": [...]} as a JSON text).
inline std::string model_reply(const nlohmann::json& cues) { return nlohmann::json{{"cues", cues}}.dump(); }

class TidyFixture : public account::testing::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    account_ = make_client();
    sign_in_directly(*account_, kToken);
  }

  // The job's environment: the account client's sign-in and device, the
  // fake's address, and a client whose last handle the test can watch for.
  TidyEnvironment environment() {
    TidyEnvironment env = tidy_environment(account_);
    env.make_client = [this]() -> std::expected<std::shared_ptr<const AiHttpClient>, std::string> {
      AiClientSettings settings;
      settings.total_timeout = std::chrono::seconds(20);
      auto client = std::make_shared<const AiHttpClient>(settings);
      std::lock_guard lock(clients_mutex_);
      clients_.push_back(client);
      return client;
    };
    return env;
  }

  // True once every AI client handed out is gone: no chunk thread still runs.
  bool chunk_threads_done() {
    std::lock_guard lock(clients_mutex_);
    for (const auto& client : clients_) {
      if (!client.expired()) return false;
    }
    return true;
  }

  void TearDown() override {
    // A chunk thread left behind by a cancel must not outlive its service.
    EXPECT_TRUE(korvinta::testing::wait_until(std::chrono::seconds(15), "every chunk thread to end",
                                              [&] { return chunk_threads_done(); }));
    ClientFixture::TearDown();
  }

  // Each run may replace what an earlier one wrote: these tests are about
  // the model's replies, the guard of the output has its own.
  std::expected<TidyResult, std::string> run(const TidyRequest& request) {
    const std::string output(common::trim_unicode(request.output_path));
    const std::string bilingual = request.bilingual_path.value_or(bilingual_output_path(output));
    return tidy_subtitles_job(progress_, state_, request, environment(), files::replaceable_file(output),
                              files::replaceable_file(bilingual));
  }
  // The job on a thread of its own, cancelled and waited for if the test leaves before it ended.
  korvinta::testing::BackgroundJob<std::expected<TidyResult, std::string>> start(TidyRequest request) {
    return {state_, [this, request = std::move(request)] { return run(request); }};
  }

  std::vector<nlohmann::json> chat_requests() { return fake().requests(kChatPath); }

  std::shared_ptr<account::AccountClient> account_;
  JobState state_;
  std::shared_ptr<korvinta::testing::PhaseProgressRecorder> progress_ =
      std::make_shared<korvinta::testing::PhaseProgressRecorder>("tidy");

 private:
  std::mutex clients_mutex_;
  std::vector<std::weak_ptr<const AiHttpClient>> clients_;
};

}  // namespace korvinta::subtitle_ai::testing

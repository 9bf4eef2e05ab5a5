// A command table with real pools and a resolver that waits for the answer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/dispatch.hpp"
#include "common/event_sink.hpp"
#include "support/background_job.hpp"

namespace korvinta::commands::testing {

struct Answer {
  bool ok = false;
  std::string json;  // the JSON text given to resolve or reject
  // The rejection's text when it is a JSON string, or the text of a
  // failure that carries a program's lines apart ({"message", "detail"}).
  std::string text() const {
    auto value = nlohmann::json::parse(json);
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.contains("detail") && value.contains("message")) return value["message"];
    return json;
  }
  // Those lines of a failure; "" when it carries none.
  std::string detail() const {
    auto value = nlohmann::json::parse(json);
    return value.is_object() && value.contains("detail") ? value["detail"].get<std::string>() : std::string();
  }
};

class WaitingResolver : public platform::Resolver {
 public:
  void resolve(std::string value) override { give(true, std::move(value)); }
  void reject(std::string value) override { give(false, std::move(value)); }

  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void give(bool ok, std::string value) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      if (!answer_) answer_ = Answer{ok, std::move(value)};
    }
    ready_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Owns the pools, the state and the table; `start` dispatches a call.
class CommandHarness {
 public:
  CommandHarness() : state(std::make_shared<JobState>()), sink(std::make_shared<RecordingSink>()) {}
  // A call still unanswered (a job the test left early) is cancelled and
  // waited for, a bounded time, before the pools are joined.
  ~CommandHarness() {
    korvinta::testing::cancel_until([this] { state->cancel_requested = true; },
                                    [this] {
                                      return std::all_of(started_.begin(), started_.end(),
                                                         [](const auto& call) { return call->answered(); });
                                    },
                                    "a command the test started");
    async_pool.join();
    blocking_pool.join();
  }

  // Builds the dispatcher over the table as it is now.
  Dispatcher& dispatcher() {
    if (!dispatcher_) {
      dispatcher_ =
          std::make_unique<Dispatcher>(std::make_shared<CommandTable>(std::move(table)), state,
                                       CommandRuntime{async_pool.get_executor(), blocking_pool.get_executor()});
    }
    return *dispatcher_;
  }

  // Dispatches the call; nothing when the name is unknown.
  std::shared_ptr<WaitingResolver> start(const std::string& name, std::optional<nlohmann::json> args) {
    auto resolver = std::make_shared<WaitingResolver>();
    platform::InvokeCall call{name, std::move(args), resolver, sink};
    started_.push_back(resolver);
    if (!dispatcher().dispatch_command(call)) {
      started_.pop_back();
      return nullptr;
    }
    return resolver;
  }

  Answer call(const std::string& name, std::optional<nlohmann::json> args = nlohmann::json::object()) {
    auto resolver = start(name, std::move(args));
    if (!resolver) return Answer{false, "not found"};
    auto answer = resolver->wait();
    EXPECT_TRUE(answer.has_value()) << name << " did not answer";
    return answer.value_or(Answer{false, "\"no answer\""});
  }

  asio::thread_pool async_pool{2};
  asio::thread_pool blocking_pool{4};
  std::shared_ptr<JobState> state;
  std::shared_ptr<RecordingSink> sink;
  CommandTable table;

 private:
  std::unique_ptr<Dispatcher> dispatcher_;
  std::vector<std::shared_ptr<WaitingResolver>> started_;
};

}  // namespace korvinta::commands::testing

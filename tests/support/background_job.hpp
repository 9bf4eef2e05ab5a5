// A job or thread a test starts is ended on every way out of the test: an
// assertion that fails, an exception, or the end of the body. Ending it
// cancels it and waits a bounded time; a job that still runs then ends the
// test program with a message, where waiting on would hang the run.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "process/job_slot.hpp"

namespace korvinta::testing {

// How long a cancelled job has to end before the test program gives up.
inline constexpr std::chrono::seconds kJobEndLimit{30};

// Ends the test program at once, saying what did not end: a thread that is
// still running cannot be left behind and cannot be waited for.
[[noreturn]] inline void give_up_on(const std::string& what) {
  std::fprintf(stderr, "%s did not end within %lld s of being cancelled; ending the test program\n", what.c_str(),
               static_cast<long long>(kJobEndLimit.count()));
  std::fflush(stderr);
  std::_Exit(1);
}

// Asks `cancel` again and again (a job that has not yet taken its slot would
// clear one request) until `ended` holds; gives up after kJobEndLimit.
inline void cancel_until(const std::function<void()>& cancel, const std::function<bool()>& ended,
                         const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kJobEndLimit;
  while (!ended()) {
    cancel();
    if (std::chrono::steady_clock::now() > deadline) give_up_on(what);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A call run on a thread of its own, like std::async, that is cancelled and
// waited for when it goes out of scope before it ended:
//   BackgroundJob running(state_, [&] { return install(); });
//   ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
//   EXPECT_EQ(running.get().error(), "已取消");
template <class T>
class BackgroundJob {
 public:
  // `cancel` is how the call is asked to stop (set a flag it watches).
  template <class Body>
  BackgroundJob(std::function<void()> cancel, Body&& body)
      : cancel_(std::move(cancel)), future_(std::async(std::launch::async, std::forward<Body>(body))) {}
  // A job of `state`: a cancel is what the job controls send.
  template <class Body>
  BackgroundJob(JobState& state, Body&& body)
      : BackgroundJob([&state] { state.cancel_requested = true; }, std::forward<Body>(body)) {}
  ~BackgroundJob() { end(); }
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  template <class Rep, class Period>
  std::future_status wait_for(std::chrono::duration<Rep, Period> limit) const {
    return future_.wait_for(limit);
  }
  bool ended() const {
    return !future_.valid() || future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // The call's answer; waits for it (after a wait_for that said it is ready).
  T get() { return future_.get(); }
  // Cancels the call and waits until it has ended.
  void end() {
    if (future_.valid())
      cancel_until(
          cancel_, [this] { return ended(); }, "a job the test started");
  }

 private:
  std::function<void()> cancel_;
  std::future<T> future_;
};

template <class Body>
BackgroundJob(JobState&, Body&&) -> BackgroundJob<std::invoke_result_t<Body>>;
template <class Body>
BackgroundJob(std::function<void()>, Body&&) -> BackgroundJob<std::invoke_result_t<Body>>;

}  // namespace korvinta::testing

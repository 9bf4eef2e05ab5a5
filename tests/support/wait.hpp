// Waiting in a test: every wait has a deadline and, when it runs out, says
// what it waited for, so a test that fails says so in seconds and never hangs.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace korvinta::testing {

// Looks at `done` until it holds or `limit` has passed, quickly at first and
// then every 20 ms. Use it as ASSERT_TRUE(wait_until(10s, "the job to start",
// [&] { ... })): a wait that ran out fails with "waited 10 s for the job to
// start".
template <class Rep, class Period, class Done>
[[nodiscard]] ::testing::AssertionResult wait_until(std::chrono::duration<Rep, Period> limit, std::string_view what,
                                                    Done&& done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto pause = 1ms;; pause = std::min<std::chrono::milliseconds>(pause * 2, 20ms)) {
    if (done()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
  }
  std::ostringstream seconds;
  seconds << std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
  return ::testing::AssertionFailure() << "waited " << seconds.str() << " s for " << what;
}

// Looks at `holds` every 20 ms for `window`: fails, saying what stopped
// holding, as soon as it does not. For what must not happen while a job is
// held (a pause): the window is what a test can afford to watch, not a
// deadline.
template <class Rep, class Period, class Holds>
[[nodiscard]] ::testing::AssertionResult holds_for(std::chrono::duration<Rep, Period> window, std::string_view what,
                                                   Holds&& holds) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + window;
  do {
    if (!holds()) return ::testing::AssertionFailure() << "no longer held: " << what;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return holds() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no longer held: " << what;
}

// The first line a child program writes to the pipe `fd`, without its line
// end, waiting at most `limit` for it; nothing when the time runs out or the
// pipe closes first.
inline std::optional<std::string> read_line_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace korvinta::testing

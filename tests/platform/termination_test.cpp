#include "platform/termination.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace korvinta::platform {
namespace {

// Each of the three reaches the handler on the main loop, and none ends the
// process by itself.
TEST(TerminationSignals, ReachTheHandlerOnTheMainLoopInsteadOfEndingTheProcess) {
  int calls = 0;
  handle_termination_signals([&calls] { ++calls; });
  int expected = 0;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ASSERT_EQ(::raise(sig), 0);
    ++expected;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls < expected && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(calls, expected) << "signal " << sig << " reached the handler within 5 s";
  }
}

}  // namespace
}  // namespace korvinta::platform

#include "platform/gtk/gtk_main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace korvinta::platform {
namespace {

using namespace std::chrono_literals;

// The test's thread is the main thread: it owns GLib's default main context
// and runs it while it waits.
class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g_main_context_acquire(g_main_context_default())); }
  void TearDown() override {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_release(g_main_context_default());
  }

  template <typename Done>
  ::testing::AssertionResult run_loop_until(std::string_view what, Done done) {
    return testing::wait_until(10s, what, [&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    });
  }

  const std::thread::id main_thread_ = std::this_thread::get_id();
};

TEST_F(MainQueueTest, RunsWhatManyThreadsPostOnTheMainThreadEachInItsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 200;
  auto queue = MainQueue::create();
  // Touched on the main thread only: a function that ran elsewhere shows as
  // a race in the sanitizer's build and as a wrong thread here.
  std::vector<std::vector<int>> seen(kThreads);
  int off_main = 0;
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kPosts; ++i) {
          queue->post([&, t, i] {
            if (std::this_thread::get_id() != main_thread_) ++off_main;
            seen[t].push_back(i);
          });
        }
      });
    }
    // The posters run while the main loop drains what they posted so far.
    ASSERT_TRUE(run_loop_until("every post to run", [&] {
      std::size_t total = 0;
      for (const auto& s : seen) total += s.size();
      return total == kThreads * kPosts;
    }));
  }
  EXPECT_EQ(off_main, 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected(kPosts);
    for (int i = 0; i < kPosts; ++i) expected[i] = i;
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
}

// An answer given on the main thread goes at once only when nothing posted
// before it waits: never ahead of an event that was sent first.
TEST_F(MainQueueTest, RunsAtOnceOnlyOnTheMainThreadWithNothingWaiting) {
  auto queue = MainQueue::create();
  std::string order;

  queue->run_or_post([&] { order += 'a'; });
  EXPECT_EQ(order, "a") << "nothing waits: it runs before run_or_post returns";

  queue->post([&] { order += 'b'; });
  queue->run_or_post([&] { order += 'c'; });
  EXPECT_EQ(order, "a") << "behind a waiting post it waits too";
  ASSERT_TRUE(run_loop_until("b and c to run", [&] { return order.size() == 3; }));
  EXPECT_EQ(order, "abc");

  // Given while a batch runs: after the rest of that batch.
  order.clear();
  queue->post([&] {
    order += 'd';
    queue->run_or_post([&] { order += 'f'; });
  });
  queue->post([&] { order += 'e'; });
  ASSERT_TRUE(run_loop_until("d, e and f to run", [&] { return order.size() == 3; }));
  EXPECT_EQ(order, "def");

  // From another thread: on the main thread, later.
  order.clear();
  std::thread::id ran_on;
  std::jthread([&] {
    queue->run_or_post([&] {
      ran_on = std::this_thread::get_id();
      order += 'g';
    });
  }).join();
  EXPECT_EQ(order, "");
  ASSERT_TRUE(run_loop_until("g to run", [&] { return order == "g"; }));
  EXPECT_EQ(ran_on, main_thread_);
}

TEST_F(MainQueueTest, RunsWhatWasPostedAfterItsLastOwnerLetGo) {
  bool ran = false;
  {
    auto queue = MainQueue::create();
    queue->post([&] { ran = true; });
  }
  ASSERT_TRUE(run_loop_until("the post to run", [&] { return ran; }));
}

}  // namespace
}  // namespace korvinta::platform

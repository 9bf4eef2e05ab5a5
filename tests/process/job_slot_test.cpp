#include "process/job_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "tree_helpers.hpp"

namespace korvinta::process {
namespace {

TEST(JobSlotTest, OneJobAtATime) {
  JobState state;
  auto first = begin_job(state);
  ASSERT_TRUE(first);
  EXPECT_EQ(begin_job(state).error(), "已有任务正在进行，请等待结束或取消。");
  end_job(std::move(*first));
  EXPECT_TRUE(begin_job(state));
}

TEST(JobSlotTest, TheBatchHoldsTheSlotForItsRunAndOthersAreToldSo) {
  JobState state;
  state.batch_handover = true;
  auto batch = begin_batch_job(state);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(state.batch_handover) << "a new run starts without an earlier hand-over";
  EXPECT_EQ(begin_job(state).error(), "批量处理正在进行");
  EXPECT_EQ(begin_batch_job(state).error(), "批量处理正在进行");
  EXPECT_FALSE(batch_paused_in_slot(state));
  state.batch_paused = true;
  EXPECT_TRUE(batch_paused_in_slot(state));
  end_job(std::move(*batch));
  EXPECT_FALSE(batch_paused_in_slot(state));
  auto job = begin_job(state);
  ASSERT_TRUE(job);
  EXPECT_EQ(begin_batch_job(state).error(), "已有任务正在进行，请等待结束或取消。");
}

TEST(JobSlotTest, BeginClearsTheRunsMarksButNotThePause) {
  JobState state;
  state.cancel_requested = true;
  state.child_pid = 77;
  state.paused_pid = 0;
  state.paused = true;
  {
    auto guard = begin_job(state);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(state.cancel_requested);
    EXPECT_EQ(state.child_pid, 0u);
    EXPECT_TRUE(state.paused);
    state.cancel_requested = true;  // a cancelled job...
    state.child_pid = 78;
  }
  // ...leaves its cancel mark for the next begin to clear; the release
  // clears the child and leaves the pause.
  EXPECT_TRUE(state.cancel_requested);
  EXPECT_EQ(state.child_pid, 0u);
  EXPECT_TRUE(state.paused);
}

TEST(JobSlotTest, ABrokenSlotRefusesEveryJobFirst) {
  JobState state;
  auto held = begin_job(state);
  ASSERT_TRUE(held);
  {
    std::lock_guard lock(state.job_mutex);
    state.job_slot_broken = true;
  }
  EXPECT_EQ(begin_job(state).error(), "任务状态异常，请重启应用");
  end_job(std::move(*held));
  EXPECT_EQ(begin_job(state).error(), "任务状态异常，请重启应用");
}

TEST(JobSlotTest, TheSlotIsFreedWhenTheJobDies) {
  JobState state;
  try {
    auto guard = begin_job(state);
    ASSERT_TRUE(guard);
    throw std::runtime_error("body died");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(begin_job(state));
}

TEST(JobSlotTest, RacingBeginsLetExactlyOneIn) {
  JobState state;
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<std::optional<JobGuard>> guards(2);
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        auto guard = begin_job(state);
        if (guard) {
          ++winners;
          guards[static_cast<size_t>(i)].emplace(std::move(*guard));
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(winners, 1) << "round " << round;
  }
}

TEST(JobSlotTest, ReleaseResumesATreeLeftSuspended) {
  JobState state;
  testing::ShellTree tree;
  const auto members = tree.members();
  ASSERT_EQ(members.size(), 4u);
  {
    auto guard = begin_job(state);
    ASSERT_TRUE(guard);
    state.paused = true;
    state.child_pid = tree.pid();
    state.paused_pid = tree.pid();
    ASSERT_TRUE(set_process_tree_suspended(tree.pid(), true));
    ASSERT_TRUE(testing::wait_all_in(members, "T"));
  }
  EXPECT_TRUE(testing::wait_all_in(members, "SR"));
  EXPECT_EQ(state.paused_pid, 0u);
  EXPECT_EQ(state.child_pid, 0u);
  EXPECT_TRUE(state.paused);
}

// A resume (or cancel) that takes the claim while the tree is being stopped
// resumed nothing: the one who stopped it lets it run again, so the tree
// never stays stopped with nobody holding the claim.
TEST(JobSlotTest, ASuspensionWhoseClaimWasTakenMeanwhileIsUndone) {
  JobState state;
  testing::ShellTree tree;
  const auto members = tree.members();
  ASSERT_EQ(members.size(), 4u);
  state.paused_pid = tree.pid();
  EXPECT_TRUE(suspend_claimed_tree(state, tree.pid()));
  EXPECT_TRUE(testing::wait_all_in(members, "T"));
  EXPECT_EQ(state.paused_pid, tree.pid());
  ASSERT_TRUE(set_process_tree_suspended(tree.pid(), false));
  ASSERT_TRUE(testing::wait_all_in(members, "SR"));
  // The claim is gone by the time the tree is stopped.
  state.paused_pid = 0;
  EXPECT_FALSE(suspend_claimed_tree(state, tree.pid()));
  EXPECT_TRUE(testing::wait_all_in(members, "SR"));
  EXPECT_EQ(state.paused_pid, 0u);
}

TEST(JobProgressTest, PayloadRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string phase;
    std::optional<double> percent;
    std::string message;
    std::optional<std::string> payload;
  };
  const Case cases[] = {
      {"download", 37.5, "  正在下载 a.mp4\n", R"({"phase":"download","percent":37.5,"message":"正在下载 a.mp4"})"},
      {"export", -3, "x", R"({"phase":"export","percent":0.0,"message":"x"})"},
      {"export", 250, "x", R"({"phase":"export","percent":100.0,"message":"x"})"},
      {"export", nan, "x", R"({"phase":"export","percent":null,"message":"x"})"},
      {"export", inf, "x", R"({"phase":"export","percent":100.0,"message":"x"})"},
      {"export", -inf, "x", R"({"phase":"export","percent":0.0,"message":"x"})"},
      {"export", std::nullopt, "x", R"({"phase":"export","percent":null,"message":"x"})"},
      {"", std::nullopt, "\u3000a b\u00A0", R"({"phase":"","percent":null,"message":"a b"})"},
      {" tools ", 1, "x", R"({"phase":" tools ","percent":1.0,"message":"x"})"},
      {"export", 50, "   ", std::nullopt},
      {"export", 50, "\u3000\u3000", std::nullopt},
      {"export", 50, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_progress_payload(c.phase, c.percent, c.message), c.payload) << c.message;
  }
}

TEST(JobProgressTest, EmitsOnTheJobProgressEventOnlyWithAMessage) {
  struct Sink : EventSink {
    std::vector<std::pair<std::string, std::string>> sent;
    void emit(std::string_view event, std::string payload) override { sent.emplace_back(event, payload); }
  };
  auto sink = std::make_shared<Sink>();
  emit_job_progress(sink, "tools", 10, " 正在检查组件… ");
  emit_job_progress(sink, "tools", 10, " ");
  emit_job_progress_string(sink, "tools", std::nullopt, std::string("组件已就绪"));
  emit_job_progress(nullptr, "tools", 10, "nobody listens");
  ASSERT_EQ(sink->sent.size(), 2u);
  EXPECT_EQ(sink->sent[0].first, "job-progress");
  EXPECT_EQ(sink->sent[0].second, R"({"phase":"tools","percent":10.0,"message":"正在检查组件…"})");
  EXPECT_EQ(sink->sent[1].second, R"({"phase":"tools","percent":null,"message":"组件已就绪"})");
}

}  // namespace
}  // namespace korvinta::process

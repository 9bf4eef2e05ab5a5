#include "commands/job_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "../process/tree_helpers.hpp"
#include "command_harness.hpp"
#include "process/runner.hpp"

namespace korvinta::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using process::testing::state_of;
using process::testing::wait_all_in;

// The job controls against a job whose child is a real process tree.
class JobControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_job_commands(h.table);
    h.table.add_job("run_script", args(arg::str("script")),
                    [](const AppHandle&, JobState& state, std::string script) -> std::expected<Record, std::string> {
                      auto output = process::run_process_captured(
                          process::Command{"/bin/sh", {"-c", script}, std::nullopt, {}}, state);
                      if (!output) return std::unexpected(output.error());
                      return Record{{"stdout", output->stdout_text}};
                    });
  }

  std::shared_ptr<testing::WaitingResolver> start_tree_job() {
    auto job = h.start("run_script", json{{"script", process::testing::kTreeScript}});
    EXPECT_TRUE(
        korvinta::testing::wait_until(10s, "the script's shell to start", [&] { return h.state->child_pid != 0; }));
    members = process::testing::wait_for_members(h.state->child_pid, 4);
    return job;
  }

  void TearDown() override { process::testing::kill_members(members); }

  testing::CommandHarness h;
  std::vector<process::ProcessEntry> members;
};

TEST_F(JobControlTest, PauseResumeAndCancelActOnTheWholeTree) {
  auto job = start_tree_job();
  ASSERT_EQ(members.size(), 4u);
  const std::uint32_t root = members[0].pid;

  EXPECT_EQ(h.call("pause_job").json, "null");
  EXPECT_TRUE(wait_all_in(members, "T"));
  EXPECT_EQ(h.state->paused_pid, root);
  // A second pause claims nothing more; one resume lets everything run.
  EXPECT_EQ(h.call("pause_job").json, "null");
  EXPECT_EQ(h.call("resume_job").json, "null");
  EXPECT_TRUE(wait_all_in(members, "SR"));
  EXPECT_EQ(h.state->paused_pid, 0u);
  EXPECT_FALSE(h.state->paused);

  // Cancel while suspended: resumed, killed, and the job ends cancelled.
  EXPECT_EQ(h.call("pause_job").json, "null");
  EXPECT_TRUE(wait_all_in(members, "T"));
  EXPECT_EQ(h.call("cancel_job").json, "null");
  const auto answer = job->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text(), "已取消");
  EXPECT_TRUE(wait_all_in(members, "ZX"));
  for (const auto& m : members) EXPECT_NE(state_of(m), 'T') << m.pid;
  EXPECT_EQ(h.state->child_pid, 0u);
  EXPECT_EQ(h.state->paused_pid, 0u);
  EXPECT_FALSE(h.state->paused);
  EXPECT_TRUE(h.state->cancel_requested);
}

// The page's pause and resume, sent back to back without waiting for the
// answers, act in the order sent: the tree ends running, never stopped with
// no pause left to resume; a pause sent last leaves it paused.
TEST_F(JobControlTest, ControlsSentBackToBackActInTheOrderSent) {
  auto job = start_tree_job();
  ASSERT_EQ(members.size(), 4u);
  for (int round = 0; round < 50; ++round) {
    auto pause = h.start("pause_job", json::object());
    auto resume = h.start("resume_job", json::object());
    ASSERT_TRUE(pause->wait().has_value());
    ASSERT_TRUE(resume->wait().has_value());
    ASSERT_TRUE(wait_all_in(members, "SR")) << "round " << round;
    ASSERT_FALSE(h.state->paused) << "round " << round;
    ASSERT_EQ(h.state->paused_pid, 0u) << "round " << round;
  }
  auto resume = h.start("resume_job", json::object());
  auto pause = h.start("pause_job", json::object());
  ASSERT_TRUE(resume->wait().has_value());
  ASSERT_TRUE(pause->wait().has_value());
  EXPECT_TRUE(wait_all_in(members, "T"));
  EXPECT_TRUE(h.state->paused);
  EXPECT_EQ(h.call("cancel_job").json, "null");
  const auto answer = job->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text(), "已取消");
}

TEST_F(JobControlTest, APauseWithoutJobHoldsTheNextJobAtItsFirstCheckpoint) {
  EXPECT_EQ(h.call("pause_job").json, "null");
  EXPECT_TRUE(h.state->paused);
  auto job = h.start("run_script", json{{"script", "echo started"}});
  EXPECT_FALSE(job->wait(700ms).has_value());
  EXPECT_EQ(h.state->child_pid, 0u);
  EXPECT_EQ(h.call("resume_job").json, "null");
  const auto answer = job->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, R"({"stdout":"started\n"})");
}

TEST_F(JobControlTest, ACancelWithoutJobDoesNotReachTheNextJob) {
  EXPECT_EQ(h.call("cancel_job").json, "null");
  EXPECT_TRUE(h.state->cancel_requested);
  EXPECT_EQ(h.call("run_script", json{{"script", "echo fine"}}).json, R"({"stdout":"fine\n"})");
}

// With no tree to signal (no job, or between two children) a control is
// answered on the caller's thread before the dispatcher returns, as the page's
// resume at the end of every job is.
TEST_F(JobControlTest, WithoutATreeEachControlIsAnsweredAtOnce) {
  for (const char* name : {"pause_job", "resume_job", "cancel_job"}) {
    auto answer = h.start(name, json::object());
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->answered()) << name;
    EXPECT_EQ(answer->wait()->json, "null") << name;
  }
  EXPECT_FALSE(h.state->paused);
  EXPECT_TRUE(h.state->cancel_requested);
}

TEST_F(JobControlTest, ResumeWithNothingSuspendedOnlyClearsThePause) {
  h.state->paused = true;
  EXPECT_EQ(h.call("resume_job").json, "null");
  EXPECT_FALSE(h.state->paused);
  EXPECT_EQ(h.state->paused_pid, 0u);
}

}  // namespace
}  // namespace korvinta::commands

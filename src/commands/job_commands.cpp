#include "commands/job_commands.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "process/job_slot.hpp"
#include "process/process_tree.hpp"

namespace korvinta::commands {
// The flags are set at once. Suspending a tree reads the process table, so
// it is left for the asynchronous pool, together with the claim of the tree,
// as one step: the claim and the suspension are never taken apart.
PoolWork pause_job(JobState& state) {
  auto pin = std::make_unique<process::ProcessTreePin>(state);
  state.paused.exchange(true);
  // With no child yet the flag alone holds the job's next child back.
  const std::uint32_t pid = state.child_pid.load();
  if (pid == 0) return {};
  return [&state, pid, pin = std::move(pin)] {
    std::uint32_t expected = 0;
    if (!state.paused_pid.compare_exchange_strong(expected, pid)) return;  // already suspended by someone
    if (!process::suspend_claimed_tree(state, pid)) return;
    // The run may have ended between reading child_pid and the claim: its
    // runner then no longer looks at paused_pid, so give the claim back here
    // (the pin keeps the pid from being reaped until then).
    if (state.child_pid.load() != pid) {
      expected = pid;
      if (state.paused_pid.compare_exchange_strong(expected, 0)) (void)process::set_process_tree_suspended(pid, false);
    }
  };
}

PoolWork resume_job(JobState& state) {
  // The batch's pause is its user's to lift (on the batch's page), not the
  // resume every flow of the page sends when it ends.
  if (state.batch_paused.load()) return {};
  auto pin = std::make_unique<process::ProcessTreePin>(state);
  state.paused.exchange(false);
  const std::uint32_t old = state.paused_pid.exchange(0);
  if (old == 0) return {};
  return [old, pin = std::move(pin)] { (void)process::set_process_tree_suspended(old, false); };
}

PoolWork cancel_job(JobState& state) {
  auto pin = std::make_unique<process::ProcessTreePin>(state);
  state.cancel_requested.exchange(true);
  state.paused.exchange(false);
  const std::uint32_t old = state.paused_pid.exchange(0);
  if (old == 0 && state.child_pid.load() == 0) return {};
  return [&state, old, pin = std::move(pin)] {
    // A suspended tree is resumed before it is killed.
    if (old != 0) (void)process::set_process_tree_suspended(old, false);
    if (const std::uint32_t pid = state.child_pid.load(); pid != 0) process::kill_process_tree(pid);
  };
}

namespace {

// How long a job asked for waits for the paused batch to end its step: its
// child goes at once, a step that waits on the network notices the cancel
// at its next look.
constexpr auto kHandoverLimit = std::chrono::seconds(30);

}  // namespace

bool take_slot_from_paused_batch(JobState& state) {
  if (!process::batch_paused_in_slot(state)) return false;
  state.batch_handover.exchange(true);
  if (PoolWork signal_tree = cancel_job(state)) signal_tree();
  const auto deadline = std::chrono::steady_clock::now() + kHandoverLimit;
  while (process::job_slot_held(state)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void register_job_commands(CommandTable& table) {
  // One at a time and in the order the page sent them: a resume sent right
  // after a pause acts after it, so the job never ends up stopped with the
  // page showing it running.
  const auto in_order = std::make_shared<InOrder>();
  table.add_quick("pause_job", args(arg::state()), &pause_job, in_order);
  table.add_quick("resume_job", args(arg::state()), &resume_job, in_order);
  table.add_quick("cancel_job", args(arg::state()), &cancel_job, in_order);
}

}  // namespace korvinta::commands

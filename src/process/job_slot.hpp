// The job state with its single job slot, the hand-over of a job's process tree between the job
// controls and the runner, and the job-progress event.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/job_control.hpp"
#include "files/output_ledger.hpp"

namespace korvinta {

// The one shared state of the application (managed by the start-up, handed
// to every command that asks for "state"): the single job slot and the
// controls of the job's child process.
struct JobState {
  std::atomic<std::uint32_t> child_pid{0};   // the current job's child, 0 when none
  std::atomic<std::uint32_t> paused_pid{0};  // the process whose tree is suspended, 0 when none
  std::mutex job_mutex;
  bool job_running = false;  // the single job slot, under job_mutex
  // Under job_mutex: set when a holder of the lock failed while holding it;
  // never cleared, so every later job is refused until a restart.
  bool job_slot_broken = false;
  // Under job_mutex: the slot is held by the batch of videos, for the whole
  // of its run (begin_batch_job). Any other job is then refused with
  // kBatchBusyText, unless the batch is paused: it then hands the slot over
  // (commands::run_job ends its paused step, which starts again later).
  bool batch_holds = false;
  // The batch's own pause, set while its user has it paused. The page's
  // ordinary resume after each of its flows leaves such a batch paused.
  std::atomic<bool> batch_paused{false};
  // Set by a job that takes the slot over from the paused batch, before it
  // cancels the batch's step: the batch then stays paused instead of stopping.
  std::atomic<bool> batch_handover{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> paused{false};
  // How many job controls currently hold a pid taken from child_pid or
  // paused_pid (see ProcessTreePin). The runner clears child_pid and then
  // reaps its child only when this is 0, so a pid is never signalled after
  // the system may have handed it to another process.
  std::atomic<std::uint32_t> tree_controls{0};
  // Where the runner writes down each program a job starts while it runs,
  // so that the next start can end one that outlived a crash of this run,
  // and only such a one. Set once by the start-up before any job runs and
  // only read after; without it nothing is written down.
  std::optional<files::OutputLedger> ledger;

  // The cancel and pause flags as the job's long steps see them.
  common::JobControl control() const { return {&cancel_requested, &paused}; }
};

}  // namespace korvinta

namespace korvinta::process {

inline constexpr std::string_view kJobBusyText = "已有任务正在进行，请等待结束或取消。";
inline constexpr std::string_view kJobSlotBrokenText = "任务状态异常，请重启应用";
inline constexpr std::string_view kBatchBusyText = "批量处理正在进行";
inline constexpr std::string_view kJobProgressEvent = "job-progress";

// Holds the job slot. Releasing it (its end of scope, also while an exception
// unwinds) runs end_job exactly once: a suspended tree is resumed, child_pid
// is cleared and the slot is freed. `paused` and `cancel_requested` stay.
class JobGuard {
 public:
  JobGuard(JobGuard&& other) noexcept;
  JobGuard& operator=(JobGuard&&) = delete;
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;
  ~JobGuard();

 private:
  friend std::expected<JobGuard, std::string> begin_job(JobState& state);
  friend std::expected<JobGuard, std::string> begin_batch_job(JobState& state);
  friend void end_job(JobGuard guard);
  explicit JobGuard(JobState& state) : state_(&state) {}
  void release() noexcept;

  JobState* state_;
};

// Takes the slot: clears cancel_requested, child_pid and paused_pid (not
// `paused`). Refuses with kJobBusyText while another job holds it (with
// kBatchBusyText while the batch of videos does) and with kJobSlotBrokenText
// once the slot's lock is broken.
std::expected<JobGuard, std::string> begin_job(JobState& state);

// Takes the slot for the batch of videos, for all of its steps: as
// begin_job, and marks the slot as the batch's (batch_holds) until the
// guard goes, with its hand-over mark cleared.
std::expected<JobGuard, std::string> begin_batch_job(JobState& state);

// Whether the batch holds the slot while its user has it paused: a job
// asked for now may take the slot over.
bool batch_paused_in_slot(JobState& state);

// Releases the slot now (the same as letting the guard go out of scope).
void end_job(JobGuard guard);

// Whether a job holds the slot now (a broken slot holds none that could end).
bool job_slot_held(JobState& state);

// Suspends the tree of `pid` for a claim already taken on paused_pid (a
// compare-and-swap from 0 to pid); when that fails, gives the claim back. A
// resume or cancel that takes the claim while the tree is being stopped
// finds nothing stopped yet and resumes nothing: the tree is then resumed
// here again, so no tree stays stopped without a claim that someone will
// take back. Answers whether the tree is suspended under the claim.
bool suspend_claimed_tree(JobState& state, std::uint32_t pid);

// Marks a job control that is about to take a pid from child_pid or
// paused_pid and act on its tree: while any pin is held, the runner does not
// reap its child, so the pid cannot be reused under the control's hands.
// Take the pin before reading the field and keep it until the last signal.
class ProcessTreePin {
 public:
  explicit ProcessTreePin(JobState& state);
  ~ProcessTreePin();
  ProcessTreePin(const ProcessTreePin&) = delete;
  ProcessTreePin& operator=(const ProcessTreePin&) = delete;

 private:
  JobState& state_;
};

// The payload of one job-progress event: {phase, percent, message} with the
// message trimmed of Unicode white space and the percent clamped to 0..100
// (null when absent or NaN). Nothing when the trimmed message is empty.
std::optional<std::string> job_progress_payload(std::string_view phase, std::optional<double> percent,
                                                std::string_view message);

// Sends one job-progress event by the rules of job_progress_payload; never
// fails towards its caller.
void emit_job_progress(const AppHandle& app, std::string_view phase, std::optional<double> percent,
                       std::string_view message);
void emit_job_progress_string(const AppHandle& app, std::string_view phase, std::optional<double> percent,
                              std::string message);

}  // namespace korvinta::process

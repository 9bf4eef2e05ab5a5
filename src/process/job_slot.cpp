/*
 * Guards the application's single job slot in JobState. begin_job and begin_batch_job take the
 * slot under job_mutex and hand back a JobGuard, whose release resumes any suspended tree, clears
 * child_pid and frees the slot. Every access to the slot's flags goes through SlotLock, which
 * marks the slot broken for good when an exception leaves while the mutex is held. ProcessTreePin
 * counts the controls acting on a pid so the runner does not reap under them, and
 * suspend_claimed_tree pairs a suspension with the claim on paused_pid. Progress events are built
 * as JSON text, and a failed send never reaches the job.
 */
#include "process/job_slot.hpp"

#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "process/process_tree.hpp"

namespace korvinta::process {
namespace {

// The slot lock: marks the slot broken when the holder leaves by an exception.
class SlotLock {
 public:
  // Members start in declaration order, so the mutex is taken before the count of exceptions
  // already in flight is recorded; only an exception that starts during the hold counts.
  explicit SlotLock(JobState& state) : state_(state), lock_(state.job_mutex), exceptions_(std::uncaught_exceptions()) {}
  ~SlotLock() {
    // lock_ is destroyed after this body runs, so the flag is written while the mutex is still
    // held.
    if (std::uncaught_exceptions() > exceptions_) state_.job_slot_broken = true;
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

 private:
  JobState& state_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

}  // namespace

// The moved-from guard is left with nullptr, so its destructor frees nothing and the slot is
// released once.
JobGuard::JobGuard(JobGuard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

JobGuard::~JobGuard() { release(); }

void JobGuard::release() noexcept {
  // The exchange makes a second call (end_job, then the destructor) do nothing.
  JobState* state = std::exchange(state_, nullptr);
  if (state == nullptr) return;
  // A tree left suspended is resumed before the slot becomes free; no
  // process-control call is made under the lock.
  {
    // The pin is taken before paused_pid is read, so the runner cannot reap the child while its
    // tree is being resumed.
    ProcessTreePin pin(*state);
    if (const std::uint32_t old = state->paused_pid.exchange(0); old != 0) {
      (void)set_process_tree_suspended(old, false);
    }
  }
  state->child_pid.exchange(0);
  SlotLock lock(*state);
  // A broken slot is left as it is; take_slot refuses on the broken flag before it looks at
  // job_running.
  if (!state->job_slot_broken) {
    state->job_running = false;
    state->batch_holds = false;
  }
}

namespace {

// Takes the free slot under the lock, or says why not.
std::optional<std::string> take_slot(JobState& state, bool batch) {
  // The broken flag is checked first, so a broken slot always answers kJobSlotBrokenText, even
  // while a job runs.
  if (state.job_slot_broken) return std::string(kJobSlotBrokenText);
  if (state.job_running) return std::string(state.batch_holds ? kBatchBusyText : kJobBusyText);
  state.job_running = true;
  state.batch_holds = batch;
  state.cancel_requested.exchange(false);
  state.child_pid.exchange(0);
  state.paused_pid.exchange(0);
  return std::nullopt;
}

}  // namespace

std::expected<JobGuard, std::string> begin_job(JobState& state) {
  SlotLock lock(state);
  if (auto refused = take_slot(state, false)) return std::unexpected(std::move(*refused));
  return JobGuard(state);
}

std::expected<JobGuard, std::string> begin_batch_job(JobState& state) {
  SlotLock lock(state);
  if (auto refused = take_slot(state, true)) return std::unexpected(std::move(*refused));
  // This still runs under the slot lock, so no job sees the slot as the batch's with an old
  // hand-over mark.
  state.batch_handover.exchange(false);
  return JobGuard(state);
}

bool batch_paused_in_slot(JobState& state) {
  SlotLock lock(state);
  return state.job_running && state.batch_holds && !state.job_slot_broken && state.batch_paused.load();
}

void end_job(JobGuard guard) { guard.release(); }

bool job_slot_held(JobState& state) {
  SlotLock lock(state);
  return state.job_running && !state.job_slot_broken;
}

bool suspend_claimed_tree(JobState& state, std::uint32_t pid) {
  std::uint32_t expected = pid;
  // On failure the claim is handed back only while it is still pid, so a claim another control
  // took meanwhile stays untouched.
  if (!set_process_tree_suspended(pid, true)) {
    state.paused_pid.compare_exchange_strong(expected, 0);
    return false;
  }
  // If a resume or cancel took the claim during the suspension, paused_pid no longer holds pid and
  // the tree is resumed here.
  if (state.paused_pid.load() == pid) return true;
  (void)set_process_tree_suspended(pid, false);
  return false;
}

ProcessTreePin::ProcessTreePin(JobState& state) : state_(state) { state_.tree_controls.fetch_add(1); }
ProcessTreePin::~ProcessTreePin() { state_.tree_controls.fetch_sub(1); }

std::optional<std::string> job_progress_payload(std::string_view phase, std::optional<double> percent,
                                                std::string_view message) {
  const std::string_view trimmed = common::trim_unicode(message);
  if (trimmed.empty()) return std::nullopt;
  nlohmann::ordered_json payload;
  payload["phase"] = std::string(phase);
  if (percent) {
    // NaN passes both comparisons and is written as null.
    double p = *percent < 0 ? 0 : *percent;
    p = p > 100 ? 100 : p;
    payload["percent"] = p;
  } else {
    payload["percent"] = nullptr;
  }
  payload["message"] = std::string(trimmed);
  // With the replace handler, invalid UTF-8 in the phase or message becomes U+FFFD instead of
  // making dump throw.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_job_progress(const AppHandle& app, std::string_view phase, std::optional<double> percent,
                       std::string_view message) {
  if (!app) return;
  auto payload = job_progress_payload(phase, percent, message);
  if (!payload) return;
  // Every exception the send throws is swallowed here.
  try {
    app->emit(kJobProgressEvent, std::move(*payload));
  } catch (...) {
    // A failed send is not the job's failure.
  }
}

void emit_job_progress_string(const AppHandle& app, std::string_view phase, std::optional<double> percent,
                              std::string message) {
  emit_job_progress(app, phase, percent, message);
}

}  // namespace korvinta::process

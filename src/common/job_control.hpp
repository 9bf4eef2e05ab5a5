// The two controls every long step of a job obeys, seen from the step: a
// cancel ends it at its next checkpoint with kCancelledText, a pause holds it
// there until resumed. The job's own state (process/job_slot.hpp) owns the
// flags; HTTP transfers, downloads, archive work and the process runner only
// look at them through a JobControl.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

namespace korvinta::common {

// What every cancelled step answers.
inline constexpr std::string_view kCancelledText = "已取消";

// How often a paused step looks at its flags again.
inline constexpr std::chrono::milliseconds kPauseStep{150};

// Borrowed flags; either may be absent (never cancelled, never paused). The
// flags must outlive every step that holds the control.
struct JobControl {
  const std::atomic<bool>* cancel = nullptr;
  const std::atomic<bool>* pause = nullptr;

  bool cancelled() const { return cancel != nullptr && cancel->load(); }
  bool paused() const { return pause != nullptr && pause->load(); }
};

// The one wait-while-paused loop: holds the caller in kPauseStep sleeps while
// paused. True when the step may go on, false as soon as it is cancelled
// (also when it was cancelled before the call).
bool wait_while_paused(const JobControl& control);

}  // namespace korvinta::common

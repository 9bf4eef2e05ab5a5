// The one shared state of the application: the single job slot and the
// controls of the job's child process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/job_control.hpp"

namespace korvinta {

struct AppState {
  std::atomic<std::uint32_t> child_pid{0};   // the current job's child, 0 when none
  std::atomic<std::uint32_t> paused_pid{0};  // the process whose tree is suspended, 0 when none
  std::mutex job_mutex;
  bool job_running = false;  // the single job slot, under job_mutex
  // Under job_mutex: set when a holder of the lock failed while holding it;
  // never cleared, so every later job is refused until a restart.
  bool job_slot_broken = false;
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> paused{false};
  // How many job controls currently hold a pid taken from child_pid or
  // paused_pid (see ProcessTreePin). The runner clears child_pid and then
  // reaps its child only when this is 0, so a pid is never signalled after
  // the system may have handed it to another process.
  std::atomic<std::uint32_t> tree_controls{0};

  // The cancel and pause flags as the job's long steps see them.
  common::JobControl control() const { return {&cancel_requested, &paused}; }
};

}  // namespace korvinta

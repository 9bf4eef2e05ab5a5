// The one shared state of the application: the single job slot and the
// controls of the job's child process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvinta {

struct AppState {
  std::atomic<std::uint32_t> child_pid{0};   // the current job's child, 0 when none
  std::atomic<std::uint32_t> paused_pid{0};  // the process whose tree is suspended, 0 when none
  std::mutex job_mutex;
  bool job_running = false;  // the single job slot, under job_mutex
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> paused{false};
};

}  // namespace korvinta

/*
 * Checks cancel before pause each round, so a cancelled job returns false even while paused.
 */
#include "common/job_control.hpp"

#include <thread>

namespace korvinta::common {

bool wait_while_paused(const JobControl& control) {
  while (true) {
    if (control.cancelled()) return false;
    if (!control.paused()) return true;
    std::this_thread::sleep_for(kPauseStep);
  }
}

}  // namespace korvinta::common

// SweepClock's wait for a column's due time, which a stop request cuts
// short: kept apart from the due times, so that a build whose standard
// library cannot wait on a stop token can give a wait of its own.
#include <condition_variable>
#include <mutex>

#include "figure/sweep_clock.h"

namespace zimbrel {

bool SweepClock::WaitUntilDue(int x, std::stop_token stop) const {
  if (stop.stop_requested()) return false;
  if (!paced_) return true;
  // Nothing is ever notified but the stop request, which wait_until watches
  // through the token; the mutex is the condition variable's own, never the
  // frame's, so the display is not held up while the worker waits.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_until(lock, stop, DueTime(x), [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zimbrel

// SweepClock's wait for the page's build. The desktop's wait
// (figure/sweep_wait.cpp) sleeps on a condition variable that a stop token
// wakes, which libc++ 13 cannot do; the page never gives the library a
// sweep either, as its worker script paces the columns itself, so the wait
// here only has to be correct.
#include <thread>

#include "figure/sweep_clock.h"

namespace zimbrel {

bool SweepClock::WaitUntilDue(int x, std::stop_token stop) const {
  if (stop.stop_requested()) return false;
  std::this_thread::sleep_until(DueTime(x));
  return true;
}

}  // namespace zimbrel

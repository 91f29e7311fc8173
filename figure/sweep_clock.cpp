// SweepClock: when each column of a sweep is due.
#include "figure/sweep_clock.h"

#include <algorithm>
#include <cstdint>

namespace zimbrel {

SweepClock::SweepClock(std::chrono::nanoseconds sweep, int disc_left,
                       int disc_right)
    : paced_(sweep.count() > 0 && disc_right >= disc_left),
      sweep_(sweep),
      disc_left_(disc_left),
      columns_(std::max(disc_right - disc_left + 1, 1)),
      start_(paced_ ? Clock::now() : Clock::time_point{}) {}

SweepClock::Clock::time_point SweepClock::DueTime(int x) const {
  if (!paced_) return start_;
  const std::int64_t done =
      std::clamp<std::int64_t>(std::int64_t{x} - disc_left_ + 1, 0, columns_);
  // Split so that a sweep of hours times a column count cannot overflow.
  const std::int64_t total = sweep_.count();
  const std::int64_t share =
      total / columns_ * done + total % columns_ * done / columns_;
  return start_ + std::chrono::nanoseconds(share);
}

}  // namespace zimbrel

// The pace of a sweep: the cells fill in across the disc over a chosen time,
// so that a display copying once per refresh sees them grow from the disc's
// left edge to its right edge instead of appearing at once.
#pragma once

#include <chrono>
#include <stop_token>

namespace zimbrel {

class SweepClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Columns disc_left..disc_right share `sweep`, which starts now: column x
  // falls due at start + sweep * (x - disc_left + 1) / (disc_right -
  // disc_left + 1). Columns left of the disc are due at once, those right of
  // it with the last. A sweep of zero (or an empty disc) makes every column
  // due at once, without reading the clock.
  SweepClock(std::chrono::nanoseconds sweep, int disc_left, int disc_right);

  bool Paced() const { return paced_; }
  Clock::time_point DueTime(int x) const;
  bool Due(int x) const { return !paced_ || Clock::now() >= DueTime(x); }

  // Sleeps until column x is due. Returns false, at once, when `stop` is
  // requested before or during the wait.
  bool WaitUntilDue(int x, std::stop_token stop) const;

 private:
  bool paced_;
  std::chrono::nanoseconds sweep_;
  int disc_left_;
  int columns_;
  Clock::time_point start_;
};

}  // namespace zimbrel

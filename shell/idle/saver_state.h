// Whether zimbrel --idle should show the figure now, from what the
// session's sources have said: idle, not held awake by anything, and not
// already taken away by input that only the surfaces saw. Pure, so that
// the rules can be tried without a session.
#pragma once

#include <chrono>
#include <optional>

#include "shell/idle/source.h"

namespace zimbrel::idle {

class SaverState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SaverState(Timeout timeout) : timeout_(timeout) {}

  void Apply(Event event, Clock::time_point now);

  // The surfaces saw input (a key, a click) and took the figure away before
  // any source reported it: the figure waits for the session's next idle.
  void Dismiss() { dismissed_ = true; }

  bool Wanted(Clock::time_point now) const;

  // When Wanted may turn true without another event: a whole timeout after
  // the last inhibitor let go, if the session is still idle then.
  std::optional<Clock::time_point> NextChange(Clock::time_point now) const;

 private:
  Timeout timeout_;
  bool idle_ = false;
  // Sources that hold the screen awake now; each reports its own.
  int inhibiting_ = 0;
  bool dismissed_ = false;
  std::optional<Clock::time_point> released_at_;
};

}  // namespace zimbrel::idle

#include "shell/idle/saver_state.h"

namespace zimbrel::idle {

void SaverState::Apply(Event event, Clock::time_point now) {
  switch (event) {
    case Event::kIdle:
      idle_ = true;
      break;
    case Event::kActive:
      idle_ = false;
      dismissed_ = false;
      released_at_.reset();
      break;
    case Event::kInhibited:
      ++inhibiting_;
      break;
    case Event::kReleased:
      if (inhibiting_ > 0 && --inhibiting_ == 0) released_at_ = now;
      break;
  }
}

bool SaverState::Wanted(Clock::time_point now) const {
  // Once a player lets go, the session has the whole timeout again, as if
  // the inhibition had been input.
  const bool paused = released_at_ && now < *released_at_ + timeout_;
  return idle_ && inhibiting_ == 0 && !dismissed_ && !paused;
}

std::optional<SaverState::Clock::time_point> SaverState::NextChange(
    Clock::time_point now) const {
  if (released_at_ && now < *released_at_ + timeout_) return *released_at_ + timeout_;
  return std::nullopt;
}

}  // namespace zimbrel::idle

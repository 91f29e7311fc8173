// When zimbrel --idle wants the figure: the session idle, nothing holding
// the screen awake, a whole timeout after the last inhibitor let go, and
// not already taken away by input that only the surfaces saw.
#include "shell/idle/saver_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace zimbrel::idle {
namespace {

using namespace std::chrono_literals;
using Clock = SaverState::Clock;

// A step either applies its event at `at`, or calls Dismiss, which takes no time and ignores the
// event.
struct Step {
  std::chrono::milliseconds at;  // since the start
  enum { kEvent, kDismiss } what = kEvent;
  Event event = Event::kIdle;
};

// Wanted is asked once, at asked_at, after every step has been applied.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::chrono::milliseconds asked_at;
  bool wanted;
};

// Each case uses a fresh state with a 10 s timeout. Inhibitions are counted: two inhibitors and
// one release keep the figure away even at 60 s. A release with none held changes nothing. After a
// release at 3 s the figure is refused at 12.999 s and wanted from 13 s, the release plus the
// timeout. A dismissal holds until input and idle come again.
TEST(SaverStateTest, WantsTheFigureOnlyWhenIdleAndFree) {
  const auto dismiss = [](std::chrono::milliseconds at) {
    return Step{at, Step::kDismiss, Event::kIdle};
  };
  const Case cases[] = {
      {"nothing yet", {}, 10s, false},
      {"idle", {{1s, Step::kEvent, Event::kIdle}}, 1s, true},
      {"idle, then input",
       {{1s, Step::kEvent, Event::kIdle}, {2s, Step::kEvent, Event::kActive}}, 2s, false},
      {"idle again after input",
       {{1s, Step::kEvent, Event::kIdle},
        {2s, Step::kEvent, Event::kActive},
        {3s, Step::kEvent, Event::kIdle}},
       3s, true},
      {"inhibited while idle",
       {{1s, Step::kEvent, Event::kIdle}, {2s, Step::kEvent, Event::kInhibited}}, 2s, false},
      {"idle while inhibited",
       {{1s, Step::kEvent, Event::kInhibited}, {2s, Step::kEvent, Event::kIdle}}, 2s, false},
      {"released: a whole timeout to wait again",
       {{1s, Step::kEvent, Event::kInhibited},
        {2s, Step::kEvent, Event::kIdle},
        {3s, Step::kEvent, Event::kReleased}},
       12999ms, false},
      {"released: shown a whole timeout later",
       {{1s, Step::kEvent, Event::kInhibited},
        {2s, Step::kEvent, Event::kIdle},
        {3s, Step::kEvent, Event::kReleased}},
       13s, true},
      {"two inhibitors, one released",
       {{1s, Step::kEvent, Event::kInhibited},
        {1s, Step::kEvent, Event::kInhibited},
        {2s, Step::kEvent, Event::kIdle},
        {3s, Step::kEvent, Event::kReleased}},
       60s, false},
      {"a release without an inhibition changes nothing",
       {{1s, Step::kEvent, Event::kReleased}, {2s, Step::kEvent, Event::kIdle}}, 2s, true},
      {"dismissed by input the surfaces saw", {{1s, Step::kEvent, Event::kIdle}, dismiss(2s)},
       60s, false},
      {"dismissed, then input and idle again",
       {{1s, Step::kEvent, Event::kIdle},
        dismiss(2s),
        {3s, Step::kEvent, Event::kActive},
        {4s, Step::kEvent, Event::kIdle}},
       4s, true},
  };
  for (const Case& c : cases) {
    SaverState state(10s);
    // A default time_point serves as the start; only the offsets from it matter.
    const Clock::time_point start{};
    for (const Step& step : c.steps) {
      if (step.what == Step::kDismiss) {
        state.Dismiss();
      } else {
        state.Apply(step.event, start + step.at);
      }
    }
    EXPECT_EQ(state.Wanted(start + c.asked_at), c.wanted) << c.name;
  }
}

// NextChange gives nothing while no release is running out. After a release at 2 s, asked at 3 s,
// it gives 12 s, the release plus the 10 s timeout; at 12 s that has passed, so it gives nothing
// again.
TEST(SaverStateTest, SaysWhenAReleaseRunsOut) {
  SaverState state(10s);
  const Clock::time_point start{};
  EXPECT_FALSE(state.NextChange(start));
  state.Apply(Event::kIdle, start);
  state.Apply(Event::kInhibited, start + 1s);
  state.Apply(Event::kReleased, start + 2s);
  EXPECT_EQ(state.NextChange(start + 3s), start + 12s);
  EXPECT_FALSE(state.NextChange(start + 12s));
}

}  // namespace
}  // namespace zimbrel::idle

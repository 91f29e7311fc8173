// The sweep's due times: shared evenly by the disc's columns, the last one
// due exactly when the sweep ends.
#include "figure/sweep_clock.h"

#include <gtest/gtest.h>

namespace zimbrel {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(SweepClockTest, ColumnsFallDueEvenlyAcrossTheDisc) {
  const SweepClock clock(milliseconds(300), 10, 19);
  ASSERT_TRUE(clock.Paced());
  // Measured from the start, which is when columns left of the disc are due.
  const auto start = clock.DueTime(9);
  const struct {
    int x;
    nanoseconds after;
  } cases[] = {
      {-5, milliseconds(0)},  {9, milliseconds(0)},    {10, milliseconds(30)},
      {14, milliseconds(150)}, {19, milliseconds(300)}, {20, milliseconds(300)},
      {40000, milliseconds(300)},
  };
  for (const auto& c : cases) EXPECT_EQ(clock.DueTime(c.x) - start, c.after) << c.x;
}

TEST(SweepClockTest, LongSweepsOverWideDiscsDoNotOverflow) {
  const SweepClock clock(hours(1000), 0, 32767);
  const auto start = clock.DueTime(-1);
  EXPECT_EQ(clock.DueTime(32767) - start, hours(1000));
  EXPECT_EQ(clock.DueTime(16383) - start, hours(500));
}

TEST(SweepClockTest, NoSweepOrNoDiscMeansEveryColumnIsDue) {
  for (const SweepClock& clock :
       {SweepClock(nanoseconds(0), 0, 100), SweepClock(hours(1), 5, 4)}) {
    EXPECT_FALSE(clock.Paced());
    EXPECT_TRUE(clock.Due(100));
    EXPECT_TRUE(clock.WaitUntilDue(100, {}));
  }
}

TEST(SweepClockTest, AStoppedWaitReturnsFalseAtOnce) {
  const SweepClock clock(hours(1), 0, 10);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.WaitUntilDue(10, stop.get_token()));
}

}  // namespace
}  // namespace zimbrel

// The worker: its notice, a reader copying while it draws, and the sweep.
#include "figure/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/figure_fixtures.h"

namespace zimbrel {
namespace {

using testing::SamePixels;

TEST(FigureWorkerTest, NotifiesOnceWhenDoneAndNeverWhenStopped) {
  for (const auto& [width, height] : {std::pair{0, 0}, {1, 1}, {0, 5}, {90, 60}}) {
    FrameBuffer frame(width, height);
    int notices = 0;
    FigureWorker(frame, {}, [&] { ++notices; });
    EXPECT_EQ(notices, 1) << width << "x" << height;
  }
  FrameBuffer frame(90, 60);
  std::stop_source stop;
  stop.request_stop();
  int notices = 0;
  FigureWorker(frame, stop.get_token(), [&] { ++notices; });
  EXPECT_EQ(notices, 0);
}

// Copies what changed, as the display does once per refresh, and keeps the
// rectangle it took.
struct Reader {
  explicit Reader(int width, int height) : copy(width, height) {}
  void Sample(FrameBuffer& frame) {
    std::lock_guard lock(frame.Mutex());
    const Rect changed = frame.TakeChanged();
    for (int y = changed.top; y < changed.bottom; ++y) {
      std::memcpy(copy.Rows()[y] + 3 * changed.left,
                  frame.Rows()[y] + 3 * changed.left,
                  3 * static_cast<std::size_t>(changed.right - changed.left));
    }
    if (!changed.Empty()) taken.push_back(changed);
  }
  FrameBuffer copy;
  std::vector<Rect> taken;
};

// A reader copies what changed while the worker draws, as the display does;
// at the end its copy is the finished picture. Run under ThreadSanitizer to
// show the sharing is race-free.
TEST(FigureWorkerTest, ReaderCopyingWhileTheWorkerDrawsSeesTheFinishedPicture) {
  const int width = 640;
  const int height = 480;
  FrameBuffer frame(width, height);
  Reader reader(width, height);
  std::atomic<bool> done = false;
  std::thread reading([&] {
    for (bool last = false; !last;) {
      last = done.load();
      reader.Sample(frame);
    }
  });
  std::jthread worker([&](std::stop_token stop) {
    FigureWorker(frame, stop, [&] { done = true; });
  });
  worker.join();
  reading.join();
  EXPECT_FALSE(reader.taken.empty());
  FrameBuffer expected(width, height);
  FigureWorker(expected, {}, [] {});
  EXPECT_TRUE(SamePixels(reader.copy, expected));
}

TEST(FigureWorkerTest, SweepShowsTheColumnsLeftToRightOverItsTime) {
  using std::chrono::milliseconds;
  const int width = 220;
  const int height = 150;
  const auto sweep = milliseconds(300);
  FrameBuffer frame(width, height);
  Reader reader(width, height);
  std::atomic<bool> done = false;
  const auto started = std::chrono::steady_clock::now();
  std::jthread worker([&](std::stop_token stop) {
    FigureWorker(frame, stop, [&] { done = true; }, sweep);
  });
  for (bool last = false; !last;) {
    last = done.load();
    reader.Sample(frame);
    std::this_thread::sleep_for(milliseconds(2));
  }
  worker.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, sweep);

  // The set-up shows the whole frame at once; after it, each take is new
  // columns right of the last ones, inside the disc.
  const Rect whole{0, 0, width, height};
  int steps = 0;
  int right = 0;
  for (const Rect& rect : reader.taken) {
    if (rect == whole) continue;
    EXPECT_GE(rect.left, right);
    EXPECT_GE(rect.left, (width - height) / 2);
    EXPECT_LE(rect.right, (width + height) / 2 + 1);
    right = rect.right;
    ++steps;
  }
  EXPECT_GE(steps, 10);
  FrameBuffer expected(width, height);
  FigureWorker(expected, {}, [] {});
  EXPECT_TRUE(SamePixels(reader.copy, expected));
}

TEST(FigureWorkerTest, StopReachesAWorkerWaitingForItsNextColumn) {
  FrameBuffer frame(220, 150);
  std::atomic<int> notices = 0;
  std::jthread worker([&](std::stop_token stop) {
    // Each column of the disc is due some 24 s after the one before.
    FigureWorker(frame, stop, [&] { ++notices; }, std::chrono::hours(1));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  worker.request_stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(notices, 0);
}

}  // namespace
}  // namespace zimbrel

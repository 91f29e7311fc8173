// WindowProc against a window system that only records what it is asked:
// the destroy may come before, during or after the figure, twice, and the
// worker's notice after it; the window's size may change any number of
// times while the worker draws; a saver's figure is drawn again after a
// delay.
#include "shell/window_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "figure/worker.h"
#include "shell/window_system.h"

namespace zimbrel {
namespace window_system {

struct Window {};

namespace {
Window the_window;
int copies = 0;
Rect last_region;
volatile unsigned pixels_read = 0;
std::vector<MessageType> posted;
std::mutex posted_mutex;
}  // namespace

Window* OpenDisplayWindow(std::string&, Failure&) { return &the_window; }
Window* OpenGivenWindow(unsigned long, std::string&, Failure&) { return &the_window; }
bool ShowWindow(Window*, std::string&) { return true; }
void CloseWindow(Window*) {}
void PresentWindow(Window*) {}
Size window_size{640, 480};
Size WindowSize(Window*) { return window_size; }
int RefreshIntervalMs(Window*) { return 16; }
bool NextMessage(Window*, int, Message&) { return false; }
void PostMessage(Window*, MessageType type) {
  std::lock_guard lock(posted_mutex);
  posted.push_back(type);
}
// How many messages of `type` were posted.
long Posted(MessageType type) {
  std::lock_guard lock(posted_mutex);
  return std::count(posted.begin(), posted.end(), type);
}
void CopyToWindow(Window*, const FrameBuffer& frame, Rect region) {
  // Reads the pixels as the real copy does, so a released frame would show.
  unsigned sum = 0;
  for (int y = region.top; y < region.bottom; ++y) sum += frame.Rows()[y][0];
  pixels_read = sum;
  last_region = region;
  ++copies;
}

}  // namespace window_system

namespace {

using window_system::MessageType;

class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_system::copies = 0;
    window_system::last_region = Rect{};
    window_system::posted.clear();
    window_system::window_size = {640, 480};
    program.ending = false;
    program.failure.clear();
    program.sweep = {};
    program.redraw_delay = {};
    program.redraw_at.reset();
    program.picture.window = &window_system::the_window;
  }
  void TearDown() override { StopPicture(program.picture); }

  // Starts the worker as start-up does.
  void StartFigure(int width, int height) {
    std::string error;
    ASSERT_TRUE(StartPicture(program.picture, {width, height}, error)) << error;
  }

  void ExpectEndedOnce() {
    EXPECT_EQ(program.picture.frame_buffer, nullptr);
    EXPECT_FALSE(program.picture.worker.joinable());
    EXPECT_EQ(window_system::Posted(MessageType::kQuit), 1);
  }
};

TEST_F(WindowProcTest, KeyOrClickAsksForTheDestroyWithoutEndingAtOnce) {
  StartFigure(64, 48);
  WindowProc({MessageType::kKeyDown});
  WindowProc({MessageType::kLeftButtonDown});
  EXPECT_NE(program.picture.frame_buffer, nullptr);
  EXPECT_EQ(window_system::Posted(MessageType::kQuit), 0);
  EXPECT_EQ(window_system::Posted(MessageType::kDestroy), 2);
}

TEST_F(WindowProcTest, DestroyWhileTheWorkerDrawsStopsAndJoinsItFirst) {
  StartFigure(3840, 2160);
  WindowProc({MessageType::kDestroy});
  ExpectEndedOnce();
}

TEST_F(WindowProcTest, DestroyDuringASlowSweepEndsTheWaitAtOnce) {
  program.sweep = std::chrono::hours(1);
  StartFigure(640, 480);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WindowProc({MessageType::kDestroy});
  ExpectEndedOnce();
}

TEST_F(WindowProcTest, SecondDestroyLatePaintAndLateNoticeAreIgnored) {
  StartFigure(640, 480);
  WindowProc({MessageType::kDestroy});
  const int copies = window_system::copies;
  WindowProc({MessageType::kDestroy});
  WindowProc({MessageType::kPaint});
  WindowProc({MessageType::kRefresh});
  WindowProc({MessageType::kFigureDone});
  WindowProc({MessageType::kResize});
  WindowProc({MessageType::kRedraw});
  EXPECT_EQ(window_system::copies, copies);
  ExpectEndedOnce();
}

TEST_F(WindowProcTest, RefreshCopiesWhatChangedAndPaintCopiesEverything) {
  window_system::window_size = {320, 200};
  StartFigure(320, 200);
  program.picture.worker.join();
  ASSERT_TRUE(program.picture.figure_complete);
  WindowProc({MessageType::kFigureDone});
  EXPECT_FALSE(program.picture.following_worker);
  EXPECT_EQ(window_system::copies, 1);
  EXPECT_EQ(window_system::last_region, (Rect{0, 0, 320, 200}));
  WindowProc({MessageType::kRefresh});  // nothing new since
  EXPECT_TRUE(window_system::last_region.Empty());
  WindowProc({MessageType::kPaint});  // an expose
  EXPECT_EQ(window_system::last_region, (Rect{0, 0, 320, 200}));
  WindowProc({MessageType::kDestroy});
  ExpectEndedOnce();
}

// A window manager resizing the window again and again while the worker
// draws: every new size replaces the picture, and the last one is drawn
// whole, at the last size.
TEST_F(WindowProcTest, StormOfResizesEndsWithOneFigureAtTheLastSize) {
  StartFigure(640, 480);
  for (int i = 0; i < 50; ++i) {
    window_system::window_size = {300 + 37 * i, 200 + 23 * (i % 7)};
    WindowProc({i % 2 == 0 ? MessageType::kResize : MessageType::kPaint});
    WindowProc({MessageType::kRefresh});
  }
  const window_system::Size last = window_system::window_size;
  Picture& picture = program.picture;
  ASSERT_NE(picture.frame_buffer, nullptr);
  EXPECT_EQ(picture.size, last);
  EXPECT_EQ(picture.frame_buffer->Width(), last.width);
  EXPECT_EQ(picture.frame_buffer->Height(), last.height);
  picture.worker.join();
  EXPECT_TRUE(picture.figure_complete);

  FrameBuffer expected(last.width, last.height);
  FigureWorker(expected, {}, [] {});
  for (int y = 0; y < last.height; ++y) {
    ASSERT_EQ(std::memcmp(picture.frame_buffer->Rows()[y], expected.Rows()[y],
                          3 * static_cast<std::size_t>(last.width)),
              0)
        << "row " << y;
  }
  WindowProc({MessageType::kDestroy});
  ExpectEndedOnce();
}

// The notice of a worker that a new size replaced must not stop the display
// from following the new one.
TEST_F(WindowProcTest, NoticeOfAReplacedWorkerIsIgnored) {
  program.sweep = std::chrono::seconds(30);  // the new worker stays busy
  StartFigure(640, 480);
  window_system::window_size = {800, 600};
  WindowProc({MessageType::kResize});
  WindowProc({MessageType::kFigureDone});  // as if from the first worker
  EXPECT_TRUE(program.picture.following_worker);
  EXPECT_FALSE(program.redraw_at.has_value());
}

TEST_F(WindowProcTest, FinishedFigureIsDrawnAgainAfterTheDelay) {
  program.redraw_delay = std::chrono::seconds(30);
  StartFigure(640, 480);
  program.picture.worker.join();
  WindowProc({MessageType::kFigureDone});
  ASSERT_TRUE(program.redraw_at.has_value());
  EXPECT_GT(*program.redraw_at, std::chrono::steady_clock::now() + std::chrono::seconds(20));

  WindowProc({MessageType::kRedraw});
  EXPECT_FALSE(program.redraw_at.has_value());
  EXPECT_TRUE(program.picture.following_worker);
  ASSERT_NE(program.picture.frame_buffer, nullptr);
  program.picture.worker.join();
  EXPECT_TRUE(program.picture.figure_complete);
}

}  // namespace
}  // namespace zimbrel

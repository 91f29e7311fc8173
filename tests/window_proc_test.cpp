// WindowProc against a window system that only records what it is asked:
// the destroy may come before, during or after the figure, twice, and the
// worker's notice after it; a surface's size may change any number of times
// while the worker draws; surfaces come and go; a saver's figure is drawn
// again after a delay.
#include "shell/window_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "figure/worker.h"
#include "shell/window_system.h"

namespace zimbrel {
namespace window_system {
namespace {
int copies = 0;
Rect last_region;
volatile unsigned pixels_read = 0;
std::vector<MessageType> posted;
std::mutex posted_mutex;
// The surfaces there are and their sizes; surface 1 unless a test says.
std::map<SurfaceId, Size> sizes;

// How many messages of `type` were posted.
long Posted(MessageType type) {
  std::lock_guard lock(posted_mutex);
  return std::count(posted.begin(), posted.end(), type);
}

class RecordingDisplay final : public Display {
 public:
  bool Show(std::string&) override { return true; }
  std::vector<SurfaceId> Surfaces() override {
    std::vector<SurfaceId> ids;
    for (const auto& [id, size] : sizes) ids.push_back(id);
    return ids;
  }
  Size SurfaceSize(SurfaceId surface) override {
    const auto found = sizes.find(surface);
    return found == sizes.end() ? Size{} : found->second;
  }
  int RefreshIntervalMs() override { return 16; }
  std::string LostReason() override { return "lost the display"; }
  bool NextMessage(int, Message&) override { return false; }
  void Post(Message message) override {
    std::lock_guard lock(posted_mutex);
    posted.push_back(message.type);
  }
  void Present(SurfaceId) override {}

 protected:
  void Copy(SurfaceId, const FrameBuffer& frame, Rect region) override {
    // Reads the pixels as the real copy does, so a released frame would show.
    unsigned sum = 0;
    for (int y = region.top; y < region.bottom; ++y) sum += frame.Rows()[y][0];
    pixels_read = sum;
    last_region = region;
    ++copies;
  }
};

RecordingDisplay the_display;
}  // namespace

}  // namespace window_system

namespace {

using window_system::Message;
using window_system::MessageType;

class WindowProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_system::copies = 0;
    window_system::last_region = Rect{};
    window_system::posted.clear();
    window_system::sizes = {{1, {640, 480}}};
    program.ending = false;
    program.failure.clear();
    program.sweep = {};
    program.redraw_delay = {};
    program.display = &window_system::the_display;
  }
  void TearDown() override { StopPictures(); }

  Picture& picture() { return program.pictures.at(1); }

  // Starts the worker as start-up does.
  void StartFigure(int width, int height) {
    window_system::sizes[1] = {width, height};
    WindowProc({MessageType::kResize, 1});
    ASSERT_EQ(program.pictures.size(), 1u);
  }

  // Every picture stopped and gone, and the loop asked to end once.
  void ExpectEndedOnce() {
    EXPECT_TRUE(program.pictures.empty());
    EXPECT_EQ(window_system::Posted(MessageType::kQuit), 1);
  }
};

TEST_F(WindowProcTest, KeyOrClickAsksForTheDestroyWithoutEndingAtOnce) {
  StartFigure(64, 48);
  WindowProc({MessageType::kKeyDown});
  WindowProc({MessageType::kLeftButtonDown});
  EXPECT_NE(picture().frame_buffer, nullptr);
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
  WindowProc({MessageType::kPaint, 1});
  WindowProc({MessageType::kRefresh, 1});
  WindowProc({MessageType::kFigureDone, 1});
  WindowProc({MessageType::kResize, 1});
  WindowProc({MessageType::kRedraw, 1});
  EXPECT_EQ(window_system::copies, copies);
  ExpectEndedOnce();
}

TEST_F(WindowProcTest, RefreshCopiesWhatChangedAndPaintCopiesEverything) {
  window_system::sizes[1] = {320, 200};
  StartFigure(320, 200);
  picture().worker.join();
  ASSERT_TRUE(picture().figure_complete);
  WindowProc({MessageType::kFigureDone, 1});
  EXPECT_FALSE(picture().following_worker);
  EXPECT_EQ(window_system::copies, 1);
  EXPECT_EQ(window_system::last_region, (Rect{0, 0, 320, 200}));
  WindowProc({MessageType::kRefresh, 1});  // nothing new since
  EXPECT_EQ(window_system::copies, 1);
  WindowProc({MessageType::kPaint, 1});  // an expose
  EXPECT_EQ(window_system::copies, 2);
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
    window_system::sizes[1] = {300 + 37 * i, 200 + 23 * (i % 7)};
    WindowProc({i % 2 == 0 ? MessageType::kResize : MessageType::kPaint, 1});
    WindowProc({MessageType::kRefresh, 1});
  }
  const window_system::Size last = window_system::sizes[1];
  Picture& picture = program.pictures.at(1);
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
  window_system::sizes[1] = {800, 600};
  WindowProc({MessageType::kResize, 1});
  WindowProc({MessageType::kFigureDone, 1});  // as if from the first worker
  EXPECT_TRUE(picture().following_worker);
  EXPECT_FALSE(picture().redraw_at.has_value());
}

TEST_F(WindowProcTest, FinishedFigureIsDrawnAgainAfterTheDelay) {
  program.redraw_delay = std::chrono::seconds(30);
  StartFigure(640, 480);
  picture().worker.join();
  WindowProc({MessageType::kFigureDone, 1});
  ASSERT_TRUE(picture().redraw_at.has_value());
  EXPECT_GT(*picture().redraw_at, std::chrono::steady_clock::now() + std::chrono::seconds(20));

  WindowProc({MessageType::kRedraw, 1});
  EXPECT_FALSE(picture().redraw_at.has_value());
  EXPECT_TRUE(picture().following_worker);
  ASSERT_NE(picture().frame_buffer, nullptr);
  picture().worker.join();
  EXPECT_TRUE(picture().figure_complete);
}

// Outputs plugged in and out under a saver's overlays: each surface gets its
// own picture once it has a size, keeps it while the size stays, and takes
// it along when it goes.
TEST_F(WindowProcTest, EachSurfaceHasAPictureOfItsOwnWhileItLasts) {
  window_system::sizes = {{1, {320, 200}}, {2, {}}};
  WindowProc({MessageType::kResize, 1});
  WindowProc({MessageType::kResize, 2});  // no size yet: nothing to draw
  ASSERT_EQ(program.pictures.size(), 1u);
  const FrameBuffer* first = picture().frame_buffer.get();

  window_system::sizes[2] = {200, 100};
  WindowProc({MessageType::kResize, 2});
  WindowProc({MessageType::kResize, 1});  // the same size again: kept
  ASSERT_EQ(program.pictures.size(), 2u);
  EXPECT_EQ(picture().frame_buffer.get(), first);
  EXPECT_EQ(program.pictures.at(2).frame_buffer->Width(), 200);

  window_system::sizes.erase(1);
  WindowProc({MessageType::kSurfaceGone, 1});
  WindowProc({MessageType::kFigureDone, 1});  // its worker's late notice
  WindowProc({MessageType::kPaint, 1});
  ASSERT_EQ(program.pictures.size(), 1u);
  EXPECT_EQ(program.pictures.count(2), 1u);
  EXPECT_EQ(window_system::Posted(MessageType::kQuit), 0);
}

TEST_F(WindowProcTest, LostDisplayEndsWithItsReason) {
  StartFigure(640, 480);
  WindowProc({MessageType::kDisplayLost});
  EXPECT_EQ(program.failure, "lost the display");
  ExpectEndedOnce();
}

}  // namespace
}  // namespace zimbrel

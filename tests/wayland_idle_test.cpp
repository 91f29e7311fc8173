// What the Wayland layer does for zimbrel --idle, on real compositors: the
// compositor's idle notices (idle after the timeout, active on input, held
// off by a window that inhibits idling, ended with the compositor), and the
// saver's surfaces, one per output at that output's size in pixels, through
// the layer shell on sway and full-screen windows on mutter, which has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "figure/frame_buffer.h"
#include "shell/idle/wayland_source.h"
#include "shell/window_backend.h"
#include "tests/compositors.h"

#ifndef ZIMBREL_TEST_INHIBITOR
#define ZIMBREL_TEST_INHIBITOR "zimbrel-test-inhibitor"
#endif

namespace zimbrel {
namespace window_system {

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

}  // namespace window_system

namespace {

using namespace std::chrono_literals;
using idle::Event;
using testing::ApplyEnvironment;
using testing::Child;
using testing::HeadlessMutter;
using testing::Picture;
using testing::ReadFile;
using testing::Sway;
using testing::TempFolder;
using testing::WaitUntil;
using window_system::Size;

// What a source hands out, as the watch thread reads it: until `count`
// events have come, the source ends, or `limit` passes.
struct Heard {
  std::vector<Event> events;
  bool ended = false;
};

Heard Listen(idle::Source& source, std::size_t count, std::chrono::milliseconds limit) {
  Heard heard;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (heard.events.size() < count && !heard.ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    idle::Wait wait = source.Prepare();
    const int timeout = wait.timeout_ms < 0 ? static_cast<int>(left.count())
                                            : std::min<int>(wait.timeout_ms, left.count());
    poll(wait.fds.data(), wait.fds.size(), timeout);
    heard.ended = !source.Dispatch(heard.events);
  }
  return heard;
}

constexpr idle::Timeout kTimeout = 1s;

// Input of two kinds each bring the session back; the next whole timeout
// without input makes it idle again.
TEST(WaylandIdleTest, IdleAfterTheTimeoutActiveOnInputEndsWithTheCompositor) {
  Sway sway(1280, 720, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  ApplyEnvironment(sway.ClientEnvironment());
  std::string missing;
  const auto opened = std::chrono::steady_clock::now();
  std::unique_ptr<idle::Source> source = idle::OpenWaylandIdle(kTimeout, missing);
  ASSERT_NE(source, nullptr) << missing;

  Heard heard = Listen(*source, 1, 10s);
  EXPECT_EQ(heard.events, std::vector<Event>{Event::kIdle});
  EXPECT_GE(std::chrono::steady_clock::now() - opened, kTimeout);

  const std::vector<std::pair<const char*, std::function<bool()>>> inputs{
      {"a key", [&] { return sway.Keys({"space"}); }},
      {"pointer motion", [&] { return sway.Click(100, 100, 1280, 720, {}); }}};
  for (const auto& [input, give] : inputs) {
    SCOPED_TRACE(input);
    ASSERT_TRUE(give());
    heard = Listen(*source, 2, 10s);
    EXPECT_EQ(heard.events, (std::vector<Event>{Event::kActive, Event::kIdle}));
    EXPECT_FALSE(heard.ended);
  }

  sway.Kill();
  EXPECT_TRUE(Listen(*source, 1, 5s).ended);
}

// A window on screen with an idle inhibitor, as a video player keeps, holds
// the notice off for as long as it is there.
TEST(WaylandIdleTest, InhibitingWindowHoldsIdleOff) {
  Sway sway(1280, 720, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  ApplyEnvironment(sway.ClientEnvironment());
  TempFolder folder;
  auto inhibitor = std::make_unique<Child>(std::vector<std::string>{ZIMBREL_TEST_INHIBITOR},
                                           sway.ClientEnvironment(), folder / "stderr");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(folder / "stderr") == "inhibiting\n"; }, 10s))
      << ReadFile(folder / "stderr");
  std::string missing;
  std::unique_ptr<idle::Source> source = idle::OpenWaylandIdle(kTimeout, missing);
  ASSERT_NE(source, nullptr) << missing;

  EXPECT_EQ(Listen(*source, 1, 3 * kTimeout).events, std::vector<Event>{});
  inhibitor.reset();
  EXPECT_EQ(Listen(*source, 1, 10s).events, std::vector<Event>{Event::kIdle});
}

struct Absence {
  const char* name;
  bool mutter;  // else no compositor at the name given
  const char* missing;
};

void PrintTo(const Absence& absence, std::ostream* out) { *out << absence.name; }

class WaylandIdleMissingTest : public ::testing::TestWithParam<Absence> {};

TEST_P(WaylandIdleMissingTest, SaysWhatIsMissing) {
  TempFolder runtime;
  std::optional<HeadlessMutter> mutter;
  std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.path(),
                                       "WAYLAND_DISPLAY=wayland-none"};
  if (GetParam().mutter) {
    mutter.emplace(1280, 720);
    ASSERT_TRUE(mutter->ok()) << mutter->Log();
    environment = mutter->ClientEnvironment();
  }
  ApplyEnvironment(environment);
  std::string missing;
  EXPECT_EQ(idle::OpenWaylandIdle(kTimeout, missing), nullptr);
  EXPECT_EQ(missing, GetParam().missing);
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, WaylandIdleMissingTest,
    ::testing::Values(
        Absence{"Mutter", true,
                "the compositor offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle"},
        Absence{"NoCompositor", false,
                "no Wayland display (cannot reach WAYLAND_DISPLAY=wayland-none)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- savers

struct SaverCase {
  const char* name;
  bool mutter;                  // else sway, with the layer shell
  std::vector<Size> monitors;  // side by side, at scale 1
};

void PrintTo(const SaverCase& saver, std::ostream* out) { *out << saver.name; }

// The sizes of the surfaces there are, smallest first.
std::vector<Size> Sizes(window_system::Display& display) {
  std::vector<Size> sizes;
  for (const window_system::SurfaceId id : display.Surfaces()) {
    sizes.push_back(display.SurfaceSize(id));
  }
  std::sort(sizes.begin(), sizes.end(),
            [](Size a, Size b) { return a.width * a.height < b.width * b.height; });
  return sizes;
}

// The saver's picture in the test: white, which the empty desktops are not.
Picture White(Size size) {
  return {size.width, size.height, std::string(3 * std::size_t(size.width) * size.height, '\xff')};
}

void Fill(FrameBuffer& picture, Colour colour) {
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) StorePixel(picture.Rows()[y], x, colour);
  }
}

class SaversTest : public ::testing::TestWithParam<SaverCase> {};

// Each output gets a surface of its own at that output's size, and shows
// its picture whole: read back, every output is white from edge to edge.
TEST_P(SaversTest, EveryOutputShowsASurfaceOfItsOwnSize) {
  const std::vector<Size>& monitors = GetParam().monitors;
  std::optional<HeadlessMutter> mutter;
  std::optional<Sway> sway;
  if (GetParam().mutter) {
    std::vector<std::string> names;
    for (const Size monitor : monitors) {
      names.push_back(std::to_string(monitor.width) + "x" + std::to_string(monitor.height));
    }
    mutter.emplace(names, /*cast=*/true);
    ASSERT_TRUE(mutter->ok()) << mutter->Log();
    ApplyEnvironment(mutter->ClientEnvironment());
  } else {
    sway.emplace(monitors[0].width, monitors[0].height, "1");
    ASSERT_TRUE(sway->ok()) << sway->Log();
    ASSERT_TRUE(sway->Command("create_output"));
    ASSERT_TRUE(sway->Command("output HEADLESS-2 mode " + std::to_string(monitors[1].width) +
                              "x" + std::to_string(monitors[1].height) + " position " +
                              std::to_string(monitors[0].width) + " 0"));
    ApplyEnvironment(sway->ClientEnvironment());
  }
  std::string error;
  window_system::Failure failure{};
  std::unique_ptr<window_system::Display> display =
      window_system::OpenWaylandDisplay(window_system::WaylandRole::kSavers, error, failure);
  ASSERT_NE(display, nullptr) << error;
  ASSERT_TRUE(display->Show(error)) << error;

  std::vector<Size> expected = monitors;
  std::sort(expected.begin(), expected.end(),
            [](Size a, Size b) { return a.width * a.height < b.width * b.height; });
  // Each new size is drawn at once, as the program draws its figure.
  std::vector<window_system::MessageType> others;
  std::vector<Size> sizes;
  WaitUntil(
      [&] {
        window_system::Message message;
        while (display->NextMessage(0, message)) {
          if (message.type != window_system::MessageType::kResize) {
            others.push_back(message.type);
            continue;
          }
          const Size size = display->SurfaceSize(message.surface);
          FrameBuffer picture(size.width, size.height);
          {
            std::scoped_lock lock(picture.Mutex());
            Fill(picture, kWhite);
            display->CopyToSurface(message.surface, picture, {0, 0, size.width, size.height});
          }
          display->Present(message.surface);
        }
        return (sizes = Sizes(*display)) == expected;
      },
      10s);
  EXPECT_EQ(sizes, expected);

  for (std::size_t index = 0; index < monitors.size(); ++index) {
    const Size monitor = monitors[index];
    const Picture white = White(monitor);
    Picture shown;
    const auto read_back = [&] {
      return mutter ? mutter->Monitor("Meta-" + std::to_string(index), monitor.width,
                                      monitor.height)
                    : sway->Output("HEADLESS-" + std::to_string(index + 1));
    };
    // The message loop runs meanwhile: the compositor waits for answers.
    EXPECT_TRUE(WaitUntil(
        [&] {
          window_system::Message message;
          while (display->NextMessage(0, message)) others.push_back(message.type);
          return (shown = read_back()) == white;
        },
        10s))
        << "output " << index << ": " << testing::Mismatch(shown, white);
  }
  EXPECT_EQ(others, std::vector<window_system::MessageType>{});
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, SaversTest,
    ::testing::Values(SaverCase{"SwayOverlays", false, {{1280, 720}, {1024, 768}}},
                      SaverCase{"MutterWindows", true, {{1280, 720}, {1024, 768}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zimbrel

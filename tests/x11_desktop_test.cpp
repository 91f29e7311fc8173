// zimbrel under X window managers that place and size its window themselves
// on a screen of two monitors, and a window resized many times in quick
// succession. In every case the picture on the screen must be the one
// zimbrel-still renders for the window's real size.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>

#include "tests/x_server.h"

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Figure;
using testing::Mismatch;
using testing::Picture;
using testing::Program;
using testing::Rect;
using testing::RunToEnd;
using testing::SessionBus;
using testing::StillPicture;
using testing::TempFolder;
using testing::WaitUntil;
using testing::XServer;

constexpr int kOutputWidth = 1920;
constexpr int kOutputHeight = 1080;

// ------------------------------------------- X11 window managers, two monitors

// One X screen of 3200x1080 cut into two monitors of different sizes; the
// window manager decides where the window goes and how large it is.
const Rect kLeftMonitor{0, 0, 1920, 1080};
const Rect kRightMonitor{1920, 0, 1280, 1024};
const Rect kWholeScreen{0, 0, 3200, 1080};

struct WindowManager {
  const char* name;
  std::vector<std::string> argv;  // "CONFIG" stands for `config`, written to a file
  const char* config;
  // Whether the program starts once the manager has announced itself, or
  // at once, as a session's start-up or a kiosk starts it.
  bool after_announcement = true;
  // A manager that takes the screen for one monitor (it reads the
  // monitors from the outputs, of which this screen has one).
  bool one_monitor = false;
  // A manager that also composites: the program starts once its
  // compositor has announced itself too.
  bool compositing = false;
};

void PrintTo(const WindowManager& manager, std::ostream* out) { *out << manager.name; }

// Whether a window manager runs that follows the desktop conventions.
bool WindowManagerRunning(const XServer& x) {
  const Atom check = XInternAtom(x.display(), "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(x.display(), DefaultRootWindow(x.display()), check, 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
      count == 1;
  if (data != nullptr) XFree(data);
  return found;
}

class WindowManagerTest : public ::testing::TestWithParam<WindowManager> {};

TEST_P(WindowManagerTest, FigureFitsTheWindowTheManagerGaveIt) {
  const WindowManager& manager = GetParam();
  XServer x(3200, 1080);
  ASSERT_TRUE(x.ok()) << "no X server";
  ASSERT_EQ(RunToEnd({"xrandr", "--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen"},
                     {x.Variable()}),
            0);
  ASSERT_EQ(RunToEnd({"xrandr", "--setmonitor", "RIGHT", "1280/339x1024/271+1920+0", "none"},
                     {x.Variable()}),
            0);
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no session bus";
  TempFolder folder;
  std::ofstream(folder / "config") << manager.config;
  std::vector<std::string> argv = manager.argv;
  std::replace(argv.begin(), argv.end(), std::string("CONFIG"), folder / "config");
  // A home of its own, so that no configuration of the person running the
  // tests comes in.
  Child wm(argv, {x.Variable(), bus.Variable(), "WAYLAND_DISPLAY", "HOME=" + folder.path()},
           folder / "wm.log", -1, nullptr, /*quiet=*/true);
  if (manager.after_announcement) {
    const bool announced = WaitUntil([&] { return WindowManagerRunning(x); }, 15s);
    const std::string log = testing::ReadFile(folder / "wm.log");
    // mutter 49 (Debian testing) is a Wayland compositor alone.
    if (!announced && log.find("Unknown option --x11") != std::string::npos) {
      GTEST_SKIP() << manager.name << " has no X11 mode here: " << log;
    }
    ASSERT_TRUE(announced) << log;
  }
  if (manager.compositing) {
    const Atom compositor = XInternAtom(x.display(), "_NET_WM_CM_S0", False);
    ASSERT_TRUE(WaitUntil(
        [&] { return XGetSelectionOwner(x.display(), compositor) != None; }, 15s))
        << testing::ReadFile(folder / "wm.log");
  }

  Program program({x.Variable(), bus.Variable(), "WAYLAND_DISPLAY"});
  Window window = None;
  ASSERT_TRUE(WaitUntil(
      [&] { return x.Viewable(window = x.FindByClass("Zimbrel")); }, 15s))
      << program.Said();
  // The manager may move and resize the window more than once; what counts
  // is the picture at the size it settles on.
  Rect area;
  Picture shown;
  const bool settled = WaitUntil(
      [&] {
        area = x.Geometry(window);
        shown = x.Screen(area);
        return !shown.empty() && shown == Figure(area.width, area.height);
      },
      20s);
  EXPECT_TRUE(settled) << "window at " << area << ": "
                       << Mismatch(shown, Figure(area.width, area.height), Rect{0, 0, 3200, 1080})
                       << "; the program said: " << program.Said();
  EXPECT_TRUE(manager.one_monitor ? area == kWholeScreen
                                  : area == kLeftMonitor || area == kRightMonitor)
      << "the window is at " << area << ", not over one monitor";
  EXPECT_LE(program.IdleTicks(), 2) << "busy while idle";

  x.Move(area.x + area.width / 2, area.y + area.height / 2);
  x.Key({XK_space});
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Managers, WindowManagerTest,
    ::testing::Values(
        // No bar, no start-up programs: the configuration is this alone.
        WindowManager{"i3", {"i3", "-c", "CONFIG"}, "font pango:monospace 8\n"},
        // The configuration it comes with.
        WindowManager{"openbox", {"openbox", "--sm-disable"}, ""},
        WindowManager{"openbox_at_once", {"openbox", "--sm-disable"}, "", false},
        WindowManager{"xfwm4", {"xfwm4", "--compositor=off"}, ""},
        WindowManager{"mutter", {"mutter", "--x11", "--replace"}, "", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ resize storms

// Fifty sizes within a second, as a person dragging a window's edge or a
// display changing modes would give them: the program must end up showing
// the one figure for the last size, go quiet, and still end cleanly.
constexpr int kStormSteps = 50;

Rect StormStep(int i) {
  return {(i * 37) % 300, (i * 23) % 200, 1920 - 13 * i, 1080 - (i % 7) * 60};
}

const Rect kAfterStorm{200, 100, 1280, 720};

TEST(ResizeStormTest, XWindowShowsTheFigureForTheLastSize) {
  XServer x(kOutputWidth, kOutputHeight);
  ASSERT_TRUE(x.ok()) << "no X server";
  Program program({x.Variable(), "WAYLAND_DISPLAY"});
  Window window = None;
  ASSERT_TRUE(WaitUntil(
      [&] { return x.Viewable(window = x.FindByClass("Zimbrel")); }, 15s))
      << program.Said();

  for (int i = 0; i < kStormSteps; ++i) {
    const Rect step = i + 1 == kStormSteps ? kAfterStorm : StormStep(i);
    XMoveResizeWindow(x.display(), window, step.x, step.y, step.width, step.height);
    XSync(x.display(), False);
    std::this_thread::sleep_for(20ms);
  }

  Rect area;
  Picture shown;
  const Picture& figure = Figure(kAfterStorm.width, kAfterStorm.height);
  const bool settled = WaitUntil(
      [&] {
        area = x.Geometry(window);
        shown = x.Screen(area);
        return area == kAfterStorm && shown == figure;
      },
      20s);
  EXPECT_TRUE(settled) << "window at " << area << ", expected " << kAfterStorm << ": "
                       << Mismatch(shown, Figure(area.width, area.height),
                                   Rect{0, 0, kOutputWidth, kOutputHeight})
                       << "; the program said: " << program.Said();
  EXPECT_LE(program.IdleTicks(), 2) << "busy while idle";

  x.Move(kAfterStorm.x + kAfterStorm.width / 2, kAfterStorm.y + kAfterStorm.height / 2);
  x.Key({XK_space});
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

}  // namespace
}  // namespace zimbrel

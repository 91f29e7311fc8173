// zimbrel on real desktops: Wayland compositors at several output scales,
// X window managers that place and size its window themselves on a screen
// of two monitors, and a window resized many times in quick succession. In
// every case the picture on the screen, in physical pixels, must be the one
// zimbrel-still renders for the window's real size.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cmath>
#include <map>
#include <optional>

#include "tests/desktop.h"

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::NestedWeston;
using testing::Picture;
using testing::Program;
using testing::Rect;
using testing::RunToEnd;
using testing::SessionBus;
using testing::StillPicture;
using testing::Sway;
using testing::TempFolder;
using testing::WaitUntil;
using testing::XServer;

const Picture& Figure(int width, int height);

// Tells how a picture on the screen differs from the one expected: the
// size, how many pixels differ and where, and whether it is a smaller
// figure blown up (what a client unaware of the output's scale shows) or
// the corner of a figure for a larger size (`larger`, the screen's or the
// window's earlier size: what a client shows that missed the change).
std::string Mismatch(const Picture& shown, const Picture& expected,
                     std::optional<Rect> larger = std::nullopt) {
  std::ostringstream out;
  if (shown.empty()) return "nothing read back from the screen";
  if (shown.width != expected.width || shown.height != expected.height) {
    out << "read back " << shown.width << "x" << shown.height << ", expected "
        << expected.width << "x" << expected.height;
    return out.str();
  }
  long differing = 0;
  Rect box{shown.width, shown.height, 0, 0};
  int right = 0;
  int bottom = 0;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const std::size_t at = 3 * (static_cast<std::size_t>(y) * shown.width + x);
      if (shown.rgb.compare(at, 3, expected.rgb, at, 3) == 0) continue;
      ++differing;
      box.x = std::min(box.x, x);
      box.y = std::min(box.y, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  }
  box.width = right - box.x;
  box.height = bottom - box.y;
  out << differing << " of " << static_cast<long>(shown.width) * shown.height
      << " pixels differ, within " << box;
  for (const int factor : {2, 3}) {
    if (shown.width % factor != 0 || shown.height % factor != 0) continue;
    const Picture small = StillPicture(shown.width / factor, shown.height / factor);
    long same = 0;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        const std::size_t at = 3 * (static_cast<std::size_t>(y) * shown.width + x);
        const std::size_t from =
            3 * (static_cast<std::size_t>(y / factor) * small.width + x / factor);
        same += shown.rgb.compare(at, 3, small.rgb, from, 3) == 0;
      }
    }
    if (same > static_cast<long>(shown.width) * shown.height * 99 / 100) {
      out << "; it is the figure for " << small.width << "x" << small.height
          << " scaled up " << factor << " times";
    }
  }
  if (larger && larger->width >= shown.width && larger->height >= shown.height &&
      Figure(larger->width, larger->height).Crop({0, 0, shown.width, shown.height}) == shown) {
    out << "; it is the top left corner of the figure for " << larger->width << "x"
        << larger->height;
  }
  return out.str();
}

// The figure for each size, rendered once.
const Picture& Figure(int width, int height) {
  static std::map<std::pair<int, int>, Picture> figures;
  Picture& figure = figures[{width, height}];
  if (figure.empty()) figure = StillPicture(width, height);
  return figure;
}

constexpr int kOutputWidth = 1920;
constexpr int kOutputHeight = 1080;

// An output scale, and whether a key or a left click ends the run: each
// way is taken at some scale, without running every pair.
struct OutputCase {
  const char* scale;
  bool end_with_key;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << "scale " << c.scale << (c.end_with_key ? ", key" : ", left click");
}

std::string OutputCaseName(const ::testing::TestParamInfo<OutputCase>& info) {
  std::string name = std::string("Scale") + info.param.scale +
                     (info.param.end_with_key ? "Key" : "LeftClick");
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

// ---------------------------------------------------------------- sway

class SwayTest : public ::testing::TestWithParam<OutputCase> {};

// At any scale the output is 1920x1080 physical pixels, and so is the
// figure: a client that draws at the logical size gets blown up and blurred.
TEST_P(SwayTest, FillsTheOutputPixelForPixelAndEndsOnAKeyOrALeftClick) {
  const std::string scale = GetParam().scale;
  const Picture& figure = Figure(kOutputWidth, kOutputHeight);
  ASSERT_FALSE(figure.empty());
  Sway sway(kOutputWidth, kOutputHeight, scale);
  ASSERT_TRUE(sway.ok()) << sway.Log();
  const int layout_width = static_cast<int>(std::lround(kOutputWidth / std::stod(scale)));
  const int layout_height = static_cast<int>(std::lround(kOutputHeight / std::stod(scale)));
  const auto click = [&](const std::vector<std::string>& buttons) {
    return sway.Click(layout_width / 2, layout_height / 3, layout_width, layout_height,
                      buttons);
  };

  Program program(sway.ClientEnvironment());
  Picture shown;
  EXPECT_TRUE(WaitUntil([&] { return (shown = sway.Screen()) == figure; }, 20s))
      << Mismatch(shown, figure) << "; the program said: " << program.Said();
  ASSERT_TRUE(program.child().Running()) << program.Said();

  // The compositor's own keys, other buttons and motion leave it running,
  // and the picture as it was.
  ASSERT_TRUE(sway.Keys({"F10", "Alt_L", "Alt_R"}));
  ASSERT_TRUE(click({"right", "middle"}));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program.child().Running());
  EXPECT_TRUE((shown = sway.Screen()) == figure) << Mismatch(shown, figure);
  EXPECT_LE(program.IdleTicks(), 2) << "busy while idle";

  if (GetParam().end_with_key) {
    ASSERT_TRUE(sway.Keys({"space"}));
  } else {
    ASSERT_TRUE(click({"left"}));
  }
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

// Two outputs, the second one focused: the window goes where the focus
// is, full screen on that output, and has the keyboard.
TEST(SwayOutputsTest, WindowGoesToTheFocusedOutputAndHasTheKeyboard) {
  Sway sway(kOutputWidth, kOutputHeight, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  ASSERT_TRUE(sway.Command("create_output"));
  ASSERT_TRUE(sway.Command("output HEADLESS-2 mode 1280x720 position 1920 0"));
  ASSERT_TRUE(sway.Command("focus output HEADLESS-2"));
  const Picture& figure = Figure(1280, 720);
  ASSERT_FALSE(figure.empty());

  Program program(sway.ClientEnvironment());
  const Rect second{1920, 0, 1280, 720};
  Picture shown;
  EXPECT_TRUE(WaitUntil([&] { return (shown = sway.Screen().Crop(second)) == figure; }, 20s))
      << Mismatch(shown, figure) << "; the program said: " << program.Said();
  ASSERT_TRUE(sway.Keys({"space"}));
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

INSTANTIATE_TEST_SUITE_P(Scales, SwayTest,
                         ::testing::Values(OutputCase{"1", true}, OutputCase{"2", false},
                                           OutputCase{"1.5", true}),
                         OutputCaseName);

// -------------------------------------------------------- nested weston

// weston draws its pointer into the output's picture, and keeps it there
// when the X pointer leaves its window. The pointer waits in the output's
// bottom right corner, where nearly all of it falls off the edge, and the
// little square left of it is not compared.
constexpr int kCursorSquare = 16;

Picture WithoutCorner(Picture picture) {
  for (int y = picture.height - kCursorSquare; y < picture.height; ++y) {
    picture.rgb.replace(3 * (static_cast<std::size_t>(y) * picture.width + picture.width -
                             kCursorSquare),
                        3 * kCursorSquare, 3 * kCursorSquare, '\0');
  }
  return picture;
}

class NestedWestonTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(NestedWestonTest, FillsTheOutputPixelForPixelAndEndsOnAKeyOrALeftClick) {
  const int scale = std::stoi(GetParam().scale);  // weston takes whole scales only
  const Picture figure = WithoutCorner(Figure(kOutputWidth, kOutputHeight));
  ASSERT_FALSE(figure.empty());
  XServer x(kOutputWidth, kOutputHeight);
  ASSERT_TRUE(x.ok()) << "no X server";
  NestedWeston weston(x, kOutputWidth, kOutputHeight, scale);
  ASSERT_TRUE(weston.ok()) << weston.Log();
  const Rect output{0, 0, kOutputWidth, kOutputHeight};
  // weston moves its pointer by the X pointer's motion, not to where it is,
  // and stops it at the output's edges: a sweep across the whole window
  // takes it to the corner from wherever it was. Over the window, the X
  // pointer also gives weston the keyboard.
  const auto park_pointer = [&] {
    x.Move(0, 0);
    x.Move(kOutputWidth - 1, kOutputHeight - 1);
  };

  Program program(weston.ClientEnvironment());
  Picture shown;
  EXPECT_TRUE(WaitUntil(
      [&] {
        park_pointer();
        return (shown = WithoutCorner(x.Screen(output))) == figure;
      },
      20s))
      << Mismatch(shown, figure) << "; the program said: " << program.Said();
  ASSERT_TRUE(program.child().Running()) << program.Said();

  x.Key({XK_F10});
  x.Key({XK_Alt_L});
  x.Move(kOutputWidth / 2, kOutputHeight / 3);
  x.Click(3);
  x.Click(2);
  park_pointer();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program.child().Running());
  EXPECT_TRUE(
      WaitUntil([&] { return (shown = WithoutCorner(x.Screen(output))) == figure; }, 5s))
      << Mismatch(shown, figure);
  EXPECT_LE(program.IdleTicks(), 2) << "busy while idle";

  if (GetParam().end_with_key) {
    x.Key({XK_space});
  } else {
    x.Click(1);
  }
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

INSTANTIATE_TEST_SUITE_P(Scales, NestedWestonTest,
                         ::testing::Values(OutputCase{"1", false}, OutputCase{"2", true}),
                         OutputCaseName);

// ------------------------------------------- X11 window managers, two monitors

// One X screen of 3200x1080 cut into two monitors of different sizes; SDL
// sees one display, and the window manager decides where the window goes
// and how large it is.
const Rect kLeftMonitor{0, 0, 1920, 1080};
const Rect kRightMonitor{1920, 0, 1280, 1024};

struct WindowManager {
  const char* name;
  std::vector<std::string> argv;  // "CONFIG" stands for `config`, written to a file
  const char* config;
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
  ASSERT_TRUE(WaitUntil([&] { return WindowManagerRunning(x); }, 15s))
      << testing::ReadFile(folder / "wm.log");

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
  EXPECT_TRUE(area == kLeftMonitor || area == kRightMonitor)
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
        WindowManager{"openbox", {"openbox", "--sm-disable"}, ""}),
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

// On Wayland the full-screen window follows the output, whose mode changes.
TEST(ResizeStormTest, WaylandOutputShowsTheFigureForTheLastMode) {
  Sway sway(kOutputWidth, kOutputHeight, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  Program program(sway.ClientEnvironment());
  ASSERT_TRUE(WaitUntil([&] { return sway.Screen() == Figure(kOutputWidth, kOutputHeight); },
                        20s))
      << program.Said();

  // Paced like the X storm: sway 1.7 given fifty modes within a tenth of a
  // second may never send the window the last size at all.
  for (int i = 0; i < kStormSteps; ++i) {
    const Rect step = i + 1 == kStormSteps ? kAfterStorm : StormStep(i);
    ASSERT_TRUE(sway.Command("output HEADLESS-1 mode " + std::to_string(step.width) + "x" +
                             std::to_string(step.height)));
    std::this_thread::sleep_for(20ms);
  }

  Picture shown;
  const Picture& figure = Figure(kAfterStorm.width, kAfterStorm.height);
  EXPECT_TRUE(WaitUntil([&] { return (shown = sway.Screen()) == figure; }, 20s))
      << Mismatch(shown, figure, Rect{0, 0, kOutputWidth, kOutputHeight})
      << "; the program said: " << program.Said();
  EXPECT_LE(program.IdleTicks(), 2) << "busy while idle";

  ASSERT_TRUE(sway.Keys({"space"}));
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

}  // namespace
}  // namespace zimbrel

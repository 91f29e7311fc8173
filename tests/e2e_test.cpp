// zimbrel under a real X server of its own (Xvfb): the screen is read back
// and compared with what zimbrel-still renders, and input comes through
// XTEST, as a person at the screen would give it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <memory>

#include "tests/x_server.h"

#include <X11/keysym.h>

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::ReadFile;
using testing::TempFolder;
using testing::WaitUntil;
using testing::XServer;

// The whole screen as RGB bytes, row after row.
std::string ScreenRgb(const XServer& screen) {
  return screen.Screen({0, 0, screen.width(), screen.height()}).rgb;
}

// What zimbrel-still renders for a screen of this size, as RGB bytes.
std::string StillRgb(int width, int height) {
  return testing::StillPicture(width, height).rgb;
}

// The top-level window of class "Zimbrel", or None.
Window ProgramWindow(const XServer& screen) { return screen.FindByClass("Zimbrel"); }

// Whether the program's window is on screen, where a person can see and
// click it.
bool ProgramWindowShown(const XServer& screen) {
  return screen.Viewable(ProgramWindow(screen));
}

// Asks the window to close, as a window manager's close button does.
void Close(const XServer& screen, Window window) {
  Display* display = screen.display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

class Program {
 public:
  explicit Program(const XServer& screen,
                   std::vector<std::string> environment = {},
                   const std::function<void()>& in_child = nullptr,
                   std::vector<std::string> options = {})
      : child_(Command(std::move(options)), With(std::move(environment), screen),
               folder_ / "stderr", -1, in_child) {}
  Child& child() { return child_; }
  std::string Said() const { return ReadFile(folder_ / "stderr"); }

 private:
  static std::vector<std::string> Command(std::vector<std::string> options) {
    options.insert(options.begin(), ZIMBREL);
    return options;
  }
  static std::vector<std::string> With(std::vector<std::string> environment,
                                       const XServer& screen) {
    environment.push_back("DISPLAY=" + screen.name());
    environment.push_back("WAYLAND_DISPLAY");
    return environment;
  }

  TempFolder folder_;
  Child child_;
};

// Waits for the program's window to show the finished figure.
void ExpectFigureShown(XServer& screen, Program& program, const std::string& figure) {
  ASSERT_TRUE(WaitUntil([&] { return ProgramWindowShown(screen); }, 15s))
      << program.Said();
  ASSERT_TRUE(WaitUntil([&] { return ScreenRgb(screen) == figure; }, 15s))
      << "the screen never showed the figure; the program said: " << program.Said();
}

struct ScreenSize {
  int width;
  int height;
  bool end_with_key;
};

void PrintTo(const ScreenSize& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}

class ProgramOnScreenTest : public ::testing::TestWithParam<ScreenSize> {};

TEST_P(ProgramOnScreenTest, ShowsTheFigureAndEndsOnlyOnAKeyOrALeftClick) {
  const ScreenSize size = GetParam();
  const std::string figure = StillRgb(size.width, size.height);
  ASSERT_FALSE(figure.empty());
  XServer screen(size.width, size.height);
  ASSERT_TRUE(screen.ok()) << "no X server";
  Program program(screen);
  ASSERT_NO_FATAL_FAILURE(ExpectFigureShown(screen, program, figure));

  // One borderless window of class "Zimbrel" covering the screen.
  const Window window = ProgramWindow(screen);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(screen.display(), window, &attributes));
  int x = -1;
  int y = -1;
  Window child = 0;
  XTranslateCoordinates(screen.display(), window, DefaultRootWindow(screen.display()),
                        0, 0, &x, &y, &child);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(attributes.width, size.width);
  EXPECT_EQ(attributes.height, size.height);

  // Quiet once the figure is done: at most 2% of a core.
  const long before = program.child().CpuTicks();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(program.child().CpuTicks() - before, 2) << "busy while idle";

  // System keys, other buttons, the wheel and motion leave it running.
  screen.Key({XK_F10});
  screen.Key({XK_Alt_L});
  screen.Key({XK_Alt_R});
  screen.Key({XK_Alt_L, XK_x});
  screen.Click(3);
  screen.Click(2);
  screen.Click(4);
  screen.Click(5);
  screen.Move(10, 10);
  screen.Move(size.width / 2, size.height / 3);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program.child().Running());
  EXPECT_EQ(ScreenRgb(screen), figure);

  if (size.end_with_key) {
    screen.Key({XK_Shift_L});  // a modifier alone counts
  } else {
    screen.Click(1);
  }
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
  EXPECT_TRUE(WaitUntil([&] { return ProgramWindow(screen) == None; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ProgramOnScreenTest,
    ::testing::Values(ScreenSize{1366, 768, true}, ScreenSize{1280, 1024, false},
                      // Odd and awkward: the outline and marks reach past
                      // the edges and are clipped.
                      ScreenSize{1920, 1081, true}, ScreenSize{1080, 1920, false},
                      ScreenSize{1081, 1081, true}, ScreenSize{64, 65, false}),
    [](const auto& info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// The ends that can race the worker or each other, at once after the window
// shows and once the figure is done: all end with exit code 0.
TEST(ProgramEndTest, EndsCleanlyWhicheverWayAndWheneverItComes) {
  XServer screen(1024, 768);
  ASSERT_TRUE(screen.ok()) << "no X server";
  const std::string figure = StillRgb(1024, 768);
  const struct {
    const char* how;
    std::function<void(XServer&, Child&)> end;
  } ends[] = {
      {"left click", [](XServer& s, Child&) { s.Click(1); }},
      {"key and click together",
       [](XServer& s, Child&) {
         XTestFakeKeyEvent(s.display(), XKeysymToKeycode(s.display(), XK_a), True, 0);
         XTestFakeButtonEvent(s.display(), 1, True, 0);
         XTestFakeKeyEvent(s.display(), XKeysymToKeycode(s.display(), XK_a), False, 0);
         XTestFakeButtonEvent(s.display(), 1, False, 0);
         XSync(s.display(), False);
       }},
      {"SIGTERM", [](XServer&, Child& c) { c.Signal(SIGTERM); }},
      {"SIGINT", [](XServer&, Child& c) { c.Signal(SIGINT); }},
      {"closed by the window system",
       [](XServer& s, Child&) { Close(s, ProgramWindow(s)); }},
  };
  for (const bool after_figure : {false, true}) {
    for (const auto& end : ends) {
      const std::string when = after_figure ? " after the figure" : " at once";
      Program program(screen);
      ASSERT_TRUE(WaitUntil([&] { return ProgramWindowShown(screen); }, 15s))
          << end.how << when << ": " << program.Said();
      if (after_figure) {
        ASSERT_NO_FATAL_FAILURE(ExpectFigureShown(screen, program, figure));
      }
      end.end(screen, program.child());
      EXPECT_EQ(program.child().Wait(10s), 0) << end.how << when << ": " << program.Said();
      EXPECT_EQ(program.Said(), "") << end.how << when;
      EXPECT_TRUE(WaitUntil([&] { return ProgramWindow(screen) == None; }, 5s));
    }
  }
}

// A screen whose picture does not fit in memory: the frame buffer cannot be
// had, and the program says so instead of crashing.
TEST(ProgramEndTest, PictureTooLargeForMemorySaysSoAndExitsWithOne) {
  XServer screen(32767, 8192);  // a picture of 805 MB
  ASSERT_TRUE(screen.ok()) << "no X server";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers reserve address space of their own; their allocator
  // takes the limit instead.
#if defined(__SANITIZE_ADDRESS__)
  const char* name = "ASAN_OPTIONS";
#else
  const char* name = "TSAN_OPTIONS";
#endif
  const char* options = std::getenv(name);
  Program program(screen, {std::string(name) + "=" + (options ? options : "") +
                           ":max_allocation_size_mb=512:allocator_may_return_null=1"});
#else
  Program program(screen, {}, [] {
    const rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
#endif
  EXPECT_EQ(program.child().Wait(30s), 1);
  EXPECT_NE(program.Said().find("zimbrel: not enough memory for a 32767x8192 picture\n"),
            std::string::npos)
      << program.Said();
  EXPECT_TRUE(WaitUntil([&] { return ProgramWindow(screen) == None; }, 5s));
}

TEST(ProgramEndTest, WithoutADisplayItSaysSoAndExitsWithOne) {
  TempFolder folder;
  const struct {
    std::vector<std::string> environment;
    std::string says;
  } cases[] = {
      {{"DISPLAY", "WAYLAND_DISPLAY"}, "zimbrel: no display found (DISPLAY and WAYLAND_DISPLAY are unset)"},
      {{"DISPLAY=:739", "WAYLAND_DISPLAY"}, "zimbrel: no display found (cannot reach DISPLAY=:739)"},
      // A session's variable left from a compositor that is gone.
      {{"DISPLAY", "WAYLAND_DISPLAY=wayland-739", "XDG_RUNTIME_DIR=" + folder.path()},
       "zimbrel: no display found (cannot reach WAYLAND_DISPLAY=wayland-739, and DISPLAY is "
       "unset)"},
      {{"DISPLAY=:739", "WAYLAND_DISPLAY=wayland-739", "XDG_RUNTIME_DIR=" + folder.path()},
       "zimbrel: no display found (cannot reach WAYLAND_DISPLAY=wayland-739 or DISPLAY=:739)"},
  };
  for (const auto& c : cases) {
    Child program({ZIMBREL}, c.environment, folder / "stderr");
    EXPECT_EQ(program.Wait(20s), 1);
    const std::string said = ReadFile(folder / "stderr");
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
}  // namespace zimbrel

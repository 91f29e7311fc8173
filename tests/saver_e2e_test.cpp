// zimbrel as a screen saver runs it: in a window that the saver made (or
// the root window), owning no input, ending only on a signal or when the
// window goes; and the sweep, watched as it fills the cells in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tests/x_server.h"

#include <X11/keysym.h>

namespace zimbrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A window as a screen saver makes one: plain, mapped, and holding the
// button presses, which only one client may select.
class SaverWindow {
 public:
  // The window has no border and a black background. XSync makes it exist on the server before the
  // program is started with its id.
  SaverWindow(XServer& screen, const Rect& area) : screen_(screen) {
    Display* display = screen.display();
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), area.x, area.y,
                                  area.width, area.height, 0, 0, 0);
    XSelectInput(display, window_, ButtonPressMask | KeyPressMask | StructureNotifyMask);
    XMapRaised(display, window_);
    XSync(display, False);
  }
  ~SaverWindow() { Destroy(); }

  Window id() const { return window_; }
  // The same id in both notations the program must accept, for example 0x400d5f and 4197727.
  std::string Hex() const {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window_);
    return text;
  }
  std::string Decimal() const { return std::to_string(window_); }

  // Reads back the part of the screen the window covers now, so after Resize it reads the new
  // size.
  Picture Shown() const { return screen_.Screen(screen_.Geometry(window_)); }
  void Resize(int width, int height) {
    XResizeWindow(screen_.display(), window_, width, height);
    XSync(screen_.display(), False);
  }
  // Setting window_ to None makes a second call a no-op, so the destructor after an explicit
  // Destroy does nothing.
  void Destroy() {
    if (window_ == None) return;
    XDestroyWindow(screen_.display(), window_);
    XSync(screen_.display(), False);
    window_ = None;
  }

 private:
  XServer& screen_;
  Window window_ = None;
};

class Saver {
 public:
  // argv[0] becomes the program under test. Its environment first gets the server's variable and a
  // bare "WAYLAND_DISPLAY", which ApplyEnvironment unsets. The case's entries are applied after
  // these and so override them. Standard error goes to a file in the saver's own folder.
  Saver(const XServer& screen, std::vector<std::string> options,
        std::vector<std::string> environment = {}) {
    options.insert(options.begin(), ZIMBREL);
    // The case's own settings come last and win.
    environment.insert(environment.begin(), {screen.Variable(), "WAYLAND_DISPLAY"});
    child_ = std::make_unique<Child>(options, environment, folder_ / "stderr");
  }
  Child& child() { return *child_; }
  // Whatever the program has written to standard error so far.
  std::string Said() const { return ReadFile(folder_ / "stderr"); }

  // Sends the signal and gives the program 0.2 s to end.
  int EndWith(int signal_number) {
    child_->Signal(signal_number);
    // This is -1 if it still runs, or 128 + the signal if the signal killed it. An expected 0
    // means the program caught the signal and exited normally.
    return child_->Wait(200ms);
  }

 private:
  // folder_ is declared before child_, so it is destroyed after it: the child is killed and reaped
  // before its stderr file's folder is removed.
  TempFolder folder_;
  std::unique_ptr<Child> child_;
};

// The ways a saver runs it: its own window by id in both notations, or
// through XSCREENSAVER_WINDOW with -root, as the two kinds of saver do.
struct Embedding {
  // The name is used for test names and printing. The option and environment builders take the
  // window because its id exists only once the window is made.
  const char* name;
  Rect area;
  std::function<std::vector<std::string>(const SaverWindow&)> options;
  std::function<std::vector<std::string>(const SaverWindow&)> environment;
};

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const Embedding& embedding, std::ostream* out) { *out << embedding.name; }

class EmbeddedTest : public ::testing::TestWithParam<Embedding> {};

TEST_P(EmbeddedTest, ShowsTheExactFigureOwnsNoInputAndEndsOnASignal) {
  const Embedding& embedding = GetParam();
  // The same flow runs for every embedding: wait for the exact still picture at the area's size,
  // check that no window of class Zimbrel appeared, then send a key and two clicks inside the
  // area.
  XServer screen(1024, 768);
  ASSERT_TRUE(screen.ok()) << "no X server";
  SaverWindow window(screen, embedding.area);
  const Picture figure = StillPicture(embedding.area.width, embedding.area.height);
  ASSERT_FALSE(figure.empty());

  Saver saver(screen, embedding.options(window), embedding.environment(window));
  ASSERT_TRUE(WaitUntil([&] { return window.Shown() == figure; }, 15s)) << saver.Said();
  EXPECT_EQ(screen.FindByClass("Zimbrel"), None) << "made a window of its own";

  // The saver's input is the saver's.
  screen.Move(embedding.area.x + 10, embedding.area.y + 10);
  screen.Key({XK_space});
  screen.Click(1);
  screen.Click(3);
  std::this_thread::sleep_for(300ms);
  // The input reached the saver's window, which holds the button presses, so the program must
  // neither end nor redraw.
  EXPECT_TRUE(saver.child().Running());
  EXPECT_EQ(window.Shown(), figure);

  // The figure is finished and the default 30 s delay has not run out. Over one second the process
  // may use at most 2 clock ticks, so it must block rather than poll.
  const long before = saver.child().CpuTicks();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(saver.child().CpuTicks() - before, 2) << "busy while idle";

  // SIGTERM ends it with code 0 and nothing written to standard error.
  EXPECT_EQ(saver.EndWith(SIGTERM), 0) << saver.Said();
  EXPECT_EQ(saver.Said(), "");
}

// The four ways cover preview by hex id with a 0.3 s sweep, by decimal id with the default sweep
// at 321x241, and --root or -root with XSCREENSAVER_WINDOW in either notation. The last argument
// names each test after Embedding::name.
INSTANTIATE_TEST_SUITE_P(
    Savers, EmbeddedTest,
    ::testing::Values(
        Embedding{"PreviewByHexId", {50, 60, 320, 240},
                  [](const SaverWindow& w) {
                    return std::vector<std::string>{"--window-id", w.Hex(), "--sweep", "0.3"};
                  },
                  [](const SaverWindow&) { return std::vector<std::string>{}; }},
        Embedding{"PreviewByDecimalId", {0, 0, 321, 241},
                  [](const SaverWindow& w) {
                    return std::vector<std::string>{"-window-id", w.Decimal()};
                  },
                  [](const SaverWindow&) { return std::vector<std::string>{}; }},
        Embedding{"FullScreenHexInTheEnvironment", {0, 0, 1024, 768},
                  [](const SaverWindow&) {
                    return std::vector<std::string>{"--root", "--sweep", "0.3"};
                  },
                  [](const SaverWindow& w) {
                    return std::vector<std::string>{"XSCREENSAVER_WINDOW=" + w.Hex()};
                  }},
        Embedding{"FullScreenDecimalInTheEnvironment", {0, 0, 1024, 768},
                  [](const SaverWindow&) { return std::vector<std::string>{"-root"}; },
                  [](const SaverWindow& w) {
                    return std::vector<std::string>{"XSCREENSAVER_WINDOW=" + w.Decimal()};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmbeddedLifeTest, FollowsResizesEndsWhenTheWindowGoesAndOnSignalsMidSweep) {
  XServer screen(800, 600);
  ASSERT_TRUE(screen.ok()) << "no X server";
  {
    SaverWindow window(screen, {0, 0, 320, 240});
    Saver saver(screen, {"--window-id", window.Hex(), "--sweep", "0.2"});
    // Each resize must bring a figure redrawn at the new size; destroying the window must then end
    // the program with 0 and no output.
    ASSERT_TRUE(WaitUntil([&] { return window.Shown() == StillPicture(320, 240); }, 15s))
        << saver.Said();
    for (const auto& [width, height] : {std::pair{400, 300}, std::pair{640, 481}}) {
      window.Resize(width, height);
      const Picture figure = StillPicture(width, height);
      EXPECT_TRUE(WaitUntil([&] { return window.Shown() == figure; }, 15s))
          << width << "x" << height << ": " << saver.Said();
    }
    window.Destroy();
    EXPECT_EQ(saver.child().Wait(5s), 0);
    EXPECT_EQ(saver.Said(), "");
  }
  // A signal in the middle of the sweep, and in the wait before the redraw.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SaverWindow window(screen, {0, 0, 800, 600});
    // With a 3 s sweep on 800x600, a signal after 0.8 s lands mid-sweep; both SIGTERM and SIGINT
    // must give 0.
    Saver saver(screen, {"--window-id", window.Hex(), "--sweep", "3"});
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(saver.EndWith(signal_number), 0) << "mid-sweep: " << saver.Said();
    EXPECT_EQ(saver.Said(), "");
  }
  {
    SaverWindow window(screen, {0, 0, 200, 150});
    // Sweep 0 draws the whole figure at once; the SIGTERM then arrives during the default 30 s
    // wait before the redraw.
    Saver saver(screen, {"--window-id", window.Hex(), "--sweep", "0"});
    ASSERT_TRUE(WaitUntil([&] { return window.Shown() == StillPicture(200, 150); }, 15s));
    EXPECT_EQ(saver.EndWith(SIGTERM), 0) << "after the figure: " << saver.Said();
  }
}

TEST(EmbeddedLifeTest, TheRootWindowWhenNoSaverWindowIsGiven) {
  XServer screen(640, 480);
  ASSERT_TRUE(screen.ok()) << "no X server";
  const Picture figure = StillPicture(640, 480);
  // A bare "XSCREENSAVER_WINDOW" unsets it, so --root draws on the real root window, read back
  // over the whole 640x480 screen.
  Saver saver(screen, {"--root", "--sweep", "0"}, {"XSCREENSAVER_WINDOW"});
  EXPECT_TRUE(WaitUntil([&] { return screen.Screen({0, 0, 640, 480}) == figure; }, 15s))
      << saver.Said();
  EXPECT_EQ(saver.EndWith(SIGINT), 0) << saver.Said();
}

// After --delay the finished figure is drawn again from black.
TEST(EmbeddedLifeTest, DrawsTheFigureAgainAfterTheDelay) {
  XServer screen(640, 480);
  ASSERT_TRUE(screen.ok()) << "no X server";
  SaverWindow window(screen, {0, 0, 480, 360});
  const Picture figure = StillPicture(480, 360);
  // With --delay 1 the picture must change within 5 s of being complete, which is the redraw
  // starting, and become whole again.
  Saver saver(screen, {"--window-id", window.Hex(), "--sweep", "1", "--delay", "1"});
  ASSERT_TRUE(WaitUntil([&] { return window.Shown() == figure; }, 15s)) << saver.Said();
  EXPECT_TRUE(WaitUntil([&] { return window.Shown() != figure; }, 5s)) << "never redrawn";
  EXPECT_TRUE(WaitUntil([&] { return window.Shown() == figure; }, 15s)) << saver.Said();
  EXPECT_EQ(saver.EndWith(SIGTERM), 0) << saver.Said();
}

// How many leading columns of `shown` are already those of the figure.
int FinishedColumns(const Picture& shown, const Picture& figure) {
  // A picture of the wrong size counts as nothing finished.
  if (shown.width != figure.width || shown.height != figure.height) return 0;
  for (int x = 0; x < figure.width; ++x) {
    for (int y = 0; y < figure.height; ++y) {
      // Pixels are packed 3 bytes each, row after row: at width 480, pixel (2, 1) starts at byte 3
      // * (480 + 2) = 1446. Because x is the outer loop, the first column holding any differing
      // pixel is returned.
      const std::size_t at = 3 * (static_cast<std::size_t>(y) * figure.width + x);
      if (shown.rgb.compare(at, 3, figure.rgb, at, 3) != 0) return x;
    }
  }
  return figure.width;
}

// Watched during --sweep 2: the finished part grows from left to right over
// many refreshes, and the figure is whole about two seconds after the
// outline showed.
TEST(SweepTest, CellsFillInFromLeftToRightOverTheGivenTime) {
  XServer screen(640, 480);
  ASSERT_TRUE(screen.ok()) << "no X server";
  SaverWindow window(screen, {0, 0, 480, 360});
  const Picture figure = StillPicture(480, 360);
  // For 480x360 this is 240 - 180 = 60. Timing starts once the first 60 columns already match the
  // figure.
  const int disc_left = 480 / 2 - 360 / 2;
  Saver saver(screen, {"--window-id", window.Hex(), "--sweep", "2", "--delay", "0"});

  std::vector<int> steps;
  std::optional<Clock::time_point> outline_shown;
  std::optional<Clock::time_point> complete;
  const auto give_up = Clock::now() + 20s;
  // Polls as fast as the screen can be read. Each distinct count of finished columns is recorded,
  // and polling stops when the figure is whole or after 20 s.
  while (!complete && Clock::now() < give_up) {
    const Picture shown = window.Shown();
    const auto now = Clock::now();
    const int finished = FinishedColumns(shown, figure);
    if (!outline_shown && finished >= disc_left) outline_shown = now;
    if (steps.empty() || finished != steps.back()) steps.push_back(finished);
    if (finished == figure.width) complete = now;
  }
  ASSERT_TRUE(outline_shown && complete) << saver.Said();
  // The counts must never go back, must take at least 20 distinct values, and must go from the
  // outline to whole in 1.5 to 2.5 s for a 2 s sweep.
  EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << "not left to right";
  EXPECT_GE(steps.size(), 20u);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*complete - *outline_shown);
  EXPECT_GE(took, 1500ms);
  EXPECT_LE(took, 2500ms);
  EXPECT_EQ(window.Shown(), figure);
  EXPECT_EQ(saver.EndWith(SIGTERM), 0) << saver.Said();
}

TEST(EmbeddedArgumentsTest, BadIdsAndMissingWindowsAreOneLine) {
  XServer screen(320, 240);
  ASSERT_TRUE(screen.ok()) << "no X server";
  // Bad values and an unreachable display exit with 2; a well-formed id naming no window exits
  // with 1. Each message starts with "zimbrel: " and is exactly one line. 33554416 is 0x1fffff0 in
  // decimal, and the message shows it in hex.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    int code;
    const char* says;
  } cases[] = {
      {{"--window-id", "xyz"}, {}, 2, "zimbrel: bad window id 'xyz'"},
      {{"--window-id", "0"}, {}, 2, "zimbrel: bad window id '0'"},
      {{"--window-id"}, {}, 2, "zimbrel: --window-id needs a value"},
      {{"--root"}, {"XSCREENSAVER_WINDOW=0x12zz"}, 2, "zimbrel: bad XSCREENSAVER_WINDOW '0x12zz'"},
      {{"--window-id", "0x1fffff0"}, {}, 1, "zimbrel: no window 0x1fffff0 on DISPLAY="},
      {{"--root"}, {"XSCREENSAVER_WINDOW=33554416"}, 1, "zimbrel: no window 0x1fffff0 on DISPLAY="},
      {{"--root"}, {"DISPLAY"}, 2, "zimbrel: no X display found (DISPLAY is unset)"},
      {{"--window-id", "7"}, {"DISPLAY=:739"}, 2, "zimbrel: no X display found (cannot reach DISPLAY=:739)"},
      {{"--sweep", "fast"}, {}, 2, "zimbrel: bad --sweep 'fast'"},
  };
  for (const auto& c : cases) {
    Saver saver(screen, c.options, c.environment);
    EXPECT_EQ(saver.child().Wait(20s), c.code) << c.says;
    const std::string said = saver.Said();
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // An option it does not know: the usage line follows.
  Saver saver(screen, {"--frobnicate"});
  EXPECT_EQ(saver.child().Wait(20s), 2);
  EXPECT_EQ(saver.Said().rfind("zimbrel: unknown option '--frobnicate'\nusage: zimbrel ", 0), 0u)
      << saver.Said();
}

}  // namespace
}  // namespace zimbrel::testing

// zimbrel on X servers of every depth a real machine has: 10 bits a colour,
// 16-bit colour and a palette of 256 entries, in its own window and in a
// window it is given; windows it cannot draw in; and the X server lost
// under it.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "tests/x_server.h"

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Figure;
using testing::Mismatch;
using testing::Picture;
using testing::ReadFile;
using testing::TempFolder;
using testing::WaitUntil;
using testing::XServer;

// Small enough to be quick, large enough that the emitters' red marks show
// beside the outline.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

struct Depth {
  int depth;
  bool own_window;  // or one that is given, as a screen saver gives it
};

void PrintTo(const Depth& c, std::ostream* out) {
  *out << "depth " << c.depth << (c.own_window ? ", own window" : ", given window");
}

class DepthTest : public ::testing::TestWithParam<Depth> {};

TEST_P(DepthTest, ShowsTheExactFigure) {
  const Depth c = GetParam();
  const Picture& figure = Figure(kWidth, kHeight);
  ASSERT_FALSE(figure.empty());
  XServer x(kWidth, kHeight, c.depth);
  ASSERT_TRUE(x.ok()) << "no X server at depth " << c.depth;
  Display* display = x.display();

  // The given window is the kind a saver makes: the screen's own visual and
  // colormap, whatever they are.
  Window given = None;
  std::vector<std::string> argv{ZIMBREL};
  if (!c.own_window) {
    given = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight,
                                0, 0, 0);
    XMapWindow(display, given);
    XSync(display, False);
    argv.insert(argv.end(), {"--window-id", std::to_string(given)});
  }
  TempFolder folder;
  Child program(argv, {x.Variable(), "WAYLAND_DISPLAY"}, folder / "stderr");
  Window window = given;
  if (c.own_window) {
    ASSERT_TRUE(WaitUntil([&] { return x.Viewable(window = x.FindByClass("Zimbrel")); }, 15s))
        << ReadFile(folder / "stderr");
  }
  Picture shown;
  EXPECT_TRUE(WaitUntil([&] { return (shown = x.WindowPicture(window)) == figure; }, 15s))
      << Mismatch(shown, figure) << "; the program said: " << ReadFile(folder / "stderr");

  if (c.own_window) {
    x.Key({XK_space});
  } else {
    program.Signal(SIGTERM);
  }
  EXPECT_EQ(program.Wait(10s), 0);
  EXPECT_EQ(ReadFile(folder / "stderr"), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, DepthTest,
                         ::testing::Values(Depth{30, true}, Depth{30, false}, Depth{16, true},
                                           Depth{16, false}, Depth{8, true}, Depth{8, false}),
                         [](const auto& info) {
                           return "Depth" + std::to_string(info.param.depth) +
                                  (info.param.own_window ? "OwnWindow" : "GivenWindow");
                         });

// A window that cannot show the figure is refused before anything is drawn,
// in one line, rather than shown black.
TEST(RefusedWindowTest, WindowsThatCannotShowTheFigureAreOneLine) {
  XServer x(kWidth, kHeight, 8);
  ASSERT_TRUE(x.ok()) << "no X server";
  Display* display = x.display();
  Window root = DefaultRootWindow(display);

  XVisualInfo grey{};
  ASSERT_TRUE(XMatchVisualInfo(display, DefaultScreen(display), 8, StaticGray, &grey));
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(display, root, grey.visual, AllocNone);
  attributes.border_pixel = 0;
  const Window grey_window =
      XCreateWindow(display, root, 0, 0, kWidth, kHeight, 0, 8, InputOutput, grey.visual,
                    CWColormap | CWBorderPixel, &attributes);
  const Window input_only = XCreateWindow(display, root, 0, 0, kWidth, kHeight, 0, 0,
                                          InputOnly, CopyFromParent, 0, nullptr);
  XMapWindow(display, grey_window);
  XMapWindow(display, input_only);
  XSync(display, False);

  const struct {
    Window window;
    const char* says;
  } cases[] = {
      {grey_window, "cannot show the figure's colours"},
      {input_only, "is input-only and cannot show a picture"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    Child program({ZIMBREL, "--window-id", std::to_string(c.window)},
                  {x.Variable(), "WAYLAND_DISPLAY"}, folder / "stderr");
    EXPECT_EQ(program.Wait(10s), 1) << c.says;
    const std::string said = ReadFile(folder / "stderr");
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.rfind("zimbrel: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

// The X server going away (it crashed, the session ended) is an error the
// program names, in its own window and in a saver's alike; the program does
// not linger.
TEST(LostServerTest, EndsWithOneLineNamingTheDisplay) {
  for (const bool own_window : {true, false}) {
    XServer x(kWidth, kHeight);
    ASSERT_TRUE(x.ok()) << "no X server";
    TempFolder folder;
    std::vector<std::string> argv{ZIMBREL};
    if (!own_window) argv.push_back("--root");
    Child program(argv, {x.Variable(), "WAYLAND_DISPLAY", "XSCREENSAVER_WINDOW"},
                  folder / "stderr");
    if (own_window) {
      ASSERT_TRUE(WaitUntil([&] { return x.Viewable(x.FindByClass("Zimbrel")); }, 15s))
          << ReadFile(folder / "stderr");
    } else {
      const Picture& figure = Figure(kWidth, kHeight);
      ASSERT_TRUE(WaitUntil(
          [&] { return x.WindowPicture(DefaultRootWindow(x.display())) == figure; }, 15s))
          << ReadFile(folder / "stderr");
    }
    const std::string name = x.name();
    x.Kill();
    EXPECT_EQ(program.Wait(10s), 1) << (own_window ? "own window" : "--root");
    EXPECT_EQ(ReadFile(folder / "stderr"), "zimbrel: lost the X display " + name + "\n");
  }
}

}  // namespace
}  // namespace zimbrel

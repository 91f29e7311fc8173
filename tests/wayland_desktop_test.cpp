// zimbrel on Wayland compositors: its own window at several output scales,
// through scale changes, on an output whose mode changes many times in quick
// succession, and under a compositor that dies; --overlay on every output of
// sway, as outputs come and change, as an idle daemon starts it, and where
// there is no layer shell. In every case the picture on the screen, in
// physical pixels, must be the one zimbrel-still renders for the output's
// real size.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#include "tests/compositors.h"

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Figure;
using testing::HeadlessMutter;
using testing::HeadlessWeston;
using testing::Mismatch;
using testing::NestedWeston;
using testing::Picture;
using testing::Program;
using testing::ReadFile;
using testing::Rect;
using testing::RunToEnd;
using testing::StillPicture;
using testing::Sway;
using testing::TempFolder;
using testing::WaitUntil;
using testing::XServer;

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
  std::string name =
      std::string("Scale") + info.param.scale + (info.param.end_with_key ? "Key" : "LeftClick");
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
    return sway.Click(layout_width / 2, layout_height / 3, layout_width, layout_height, buttons);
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
    picture.rgb.replace(
        3 * (static_cast<std::size_t>(y) * picture.width + picture.width - kCursorSquare),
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
  EXPECT_TRUE(WaitUntil([&] { return (shown = WithoutCorner(x.Screen(output))) == figure; }, 5s))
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

// ------------------------------------------------------------ resize storms

// Fifty sizes within a second, as a person dragging a window's edge or a
// display changing modes would give them: the program must end up showing
// the one figure for the last size, go quiet, and still end cleanly.
constexpr int kStormSteps = 50;

Rect StormStep(int i) {
  return {(i * 37) % 300, (i * 23) % 200, 1920 - 13 * i, 1080 - (i % 7) * 60};
}

const Rect kAfterStorm{200, 100, 1280, 720};

// On Wayland the full-screen window follows the output, whose mode changes.
TEST(ResizeStormTest, WaylandOutputShowsTheFigureForTheLastMode) {
  Sway sway(kOutputWidth, kOutputHeight, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  Program program(sway.ClientEnvironment());
  ASSERT_TRUE(WaitUntil([&] { return sway.Screen() == Figure(kOutputWidth, kOutputHeight); }, 20s))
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

// ------------------------------------------------- scale changes, sway gone

// 1920x1080 pixels at every scale, so one figure throughout, shown through
// another buffer scale or viewport each time: a window that kept its old
// geometry shows a corner of the figure blown up, or the figure shrunk.
TEST(SwayScaleChangeTest, WindowStaysExactAsTheScaleChanges) {
  Sway sway(kOutputWidth, kOutputHeight, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  const Picture& figure = Figure(kOutputWidth, kOutputHeight);
  ASSERT_FALSE(figure.empty());
  Program program(sway.ClientEnvironment());
  for (const std::string scale : {"1", "2", "1", "1.5"}) {
    ASSERT_TRUE(sway.Command("output HEADLESS-1 scale " + scale));
    Picture shown;
    EXPECT_TRUE(WaitUntil([&] { return (shown = sway.Output("HEADLESS-1")) == figure; }, 10s))
        << "at scale " << scale << ": " << Mismatch(shown, figure)
        << "; the program said: " << program.Said();
  }
  ASSERT_TRUE(sway.Keys({"space"}));
  EXPECT_EQ(program.child().Wait(10s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

// A compositor that dies is no user's wish: exit 1 and a line that names
// the display, nothing of libwayland's own.
TEST(SwayGoneTest, WindowEndsWithOneLineNamingTheDisplay) {
  Sway sway(1280, 720, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  Program program(sway.ClientEnvironment());
  ASSERT_TRUE(WaitUntil([&] { return sway.Screen() == Figure(1280, 720); }, 20s)) << program.Said();
  sway.Kill();
  EXPECT_EQ(program.child().Wait(10s), 1);
  EXPECT_EQ(program.Said(), "zimbrel: lost the Wayland display " + sway.socket() + "\n");
}

// A compositor without a seat (weston headless; a locker's nested
// compositor is another): nothing to read keys from, and nothing lacking
// for the picture. It runs until it is told to end.
TEST(NoSeatTest, WindowRunsWithoutASeatAndEndsOnSigterm) {
  HeadlessWeston weston;
  ASSERT_TRUE(weston.ok()) << weston.Log();
  // No picture can be read back here: the figure is drawn at once, and
  // given time to be done under the slowest (sanitizer) build.
  Program program(weston.ClientEnvironment(), {"--sweep", "0"});
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(program.child().Running()) << program.Said();
  EXPECT_LE(program.IdleTicks(), 2) << "busy while idle";
  program.child().Signal(SIGTERM);
  EXPECT_EQ(program.child().Wait(5s), 0) << program.Said();
  EXPECT_EQ(program.Said(), "");
}

// ---------------------------------------------------------------- overlays

// zimbrel with arguments, standard error kept.
class Zimbrel {
 public:
  Zimbrel(std::vector<std::string> arguments, const std::vector<std::string>& environment)
      : child_(WithProgram(std::move(arguments)), environment, folder_ / "stderr") {}
  Child& child() { return child_; }
  std::string Said() const { return ReadFile(folder_ / "stderr"); }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZIMBREL);
    return arguments;
  }
  TempFolder folder_;
  Child child_;
};

struct OutputLayout {
  std::string name;
  int width;
  int height;
  std::string scale;
  int x;
  int y;
};

std::string OutputCommand(const OutputLayout& output) {
  return "output " + output.name + " mode " + std::to_string(output.width) + "x" +
         std::to_string(output.height) + " position " + std::to_string(output.x) + " " +
         std::to_string(output.y) + " scale " + output.scale;
}

// Each output shows the figure for its own size in pixels, read back one to
// one; the first that does not says how.
std::string OutputsDiffer(const Sway& sway, const std::vector<OutputLayout>& outputs) {
  for (const OutputLayout& output : outputs) {
    const Picture& figure = Figure(output.width, output.height);
    const Picture shown = sway.Output(output.name);
    if (shown != figure) {
      return output.name + " at scale " + output.scale + ": " + Mismatch(shown, figure);
    }
  }
  return "";
}

bool ShowsFigures(const Sway& sway, const std::vector<OutputLayout>& outputs,
                  std::string& difference) {
  return WaitUntil([&] { return (difference = OutputsDiffer(sway, outputs)).empty(); }, 20s);
}

// Three outputs at mixed scales (whole, double, fractional; side by side in
// logical points: 1920 + 800 + 1280 wide), one process for all of them,
// one key ending it on whichever output has the keyboard. The third leaves
// room for the second at scale 1 (1600 points): outputs laid over each other
// show each other's overlays where they overlap (sway 1.9 on), which is the
// compositor's picture, not the program's.
const std::vector<OutputLayout> kThreeOutputs{{"HEADLESS-1", 1920, 1080, "1", 0, 0},
                                              {"HEADLESS-2", 1600, 1200, "2", 1920, 0},
                                              {"HEADLESS-3", 1920, 1080, "1.5", 3520, 0}};

TEST(OverlayTest, CoversEveryOutputOneToOneAndFollowsOutputsAsTheyChange) {
  Sway sway(1920, 1080, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  std::vector<OutputLayout> outputs = kThreeOutputs;
  for (const OutputLayout& output : outputs) {
    if (output.name != "HEADLESS-1") {
      ASSERT_TRUE(sway.Command("create_output"));
    }
    ASSERT_TRUE(sway.Command(OutputCommand(output)));
  }
  Zimbrel overlay({"--overlay"}, sway.ClientEnvironment());
  std::string difference;
  EXPECT_TRUE(ShowsFigures(sway, outputs, difference))
      << difference << "; the program said: " << overlay.Said();

  // The compositor's own keys (Alt held with another key too), other
  // buttons and motion leave it running.
  ASSERT_TRUE(sway.Keys({"F10", "Alt_L", "Alt_R"}));
  ASSERT_EQ(RunToEnd({"wtype", "-s", "700", "-P", "Alt_L", "-k", "space", "-p", "Alt_L"},
                     sway.ClientEnvironment()),
            0);
  ASSERT_TRUE(sway.Click(2000, 300, 4800, 1080, {"right", "middle"}));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(overlay.child().Running()) << overlay.Said();

  // An output plugged in gets its figure; a new scale or mode on another is
  // followed there.
  ASSERT_TRUE(sway.Command("create_output"));
  outputs.push_back({"HEADLESS-4", 1280, 720, "1.25", 0, 1080});
  ASSERT_TRUE(sway.Command(OutputCommand(outputs.back())));
  outputs[1].scale = "1";
  ASSERT_TRUE(sway.Command(OutputCommand(outputs[1])));
  outputs[0].width = 1280;
  outputs[0].height = 720;
  ASSERT_TRUE(sway.Command(OutputCommand(outputs[0])));
  EXPECT_TRUE(ShowsFigures(sway, outputs, difference))
      << difference << "; the program said: " << overlay.Said();

  // One taken away goes with its picture; the others stay.
  ASSERT_TRUE(sway.Command("output HEADLESS-4 disable"));
  outputs.pop_back();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(overlay.child().Running()) << overlay.Said();
  EXPECT_TRUE(ShowsFigures(sway, outputs, difference)) << difference;

  ASSERT_TRUE(sway.Keys({"space"}));
  EXPECT_EQ(overlay.child().Wait(10s), 0) << overlay.Said();
  EXPECT_EQ(overlay.Said(), "");
}

// Every way an overlay is meant to end, each with 0 and nothing said: a
// key, a left click, the signals a saver sends, and the compositor closing
// the connection (as a locker does on unlock).
enum class Ending { kKey, kLeftClick, kSigterm, kSigint, kCompositorGone };

constexpr const char* kEndingNames[] = {"Key", "LeftClick", "Sigterm", "Sigint",
                                        "CompositorGone"};

void PrintTo(Ending ending, std::ostream* out) { *out << kEndingNames[static_cast<int>(ending)]; }

std::string EndingName(const ::testing::TestParamInfo<Ending>& info) {
  return kEndingNames[static_cast<int>(info.param)];
}

class OverlayEndTest : public ::testing::TestWithParam<Ending> {};

TEST_P(OverlayEndTest, EndsWithZeroAndSaysNothing) {
  Sway sway(1280, 720, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  Zimbrel overlay({"--overlay", "--sweep", "0"}, sway.ClientEnvironment());
  Picture shown;
  const Picture& figure = Figure(1280, 720);
  ASSERT_TRUE(WaitUntil([&] { return (shown = sway.Output("HEADLESS-1")) == figure; }, 20s))
      << Mismatch(shown, figure) << "; the program said: " << overlay.Said();
  switch (GetParam()) {
    case Ending::kKey:
      ASSERT_TRUE(sway.Keys({"Escape"}));
      break;
    case Ending::kLeftClick:
      ASSERT_TRUE(sway.Click(640, 360, 1280, 720, {"left"}));
      break;
    case Ending::kSigterm:
      overlay.child().Signal(SIGTERM);
      break;
    case Ending::kSigint:
      overlay.child().Signal(SIGINT);
      break;
    case Ending::kCompositorGone:
      sway.Kill();
      break;
  }
  EXPECT_EQ(overlay.child().Wait(5s), 0) << overlay.Said();
  EXPECT_EQ(overlay.Said(), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, OverlayEndTest,
                         ::testing::Values(Ending::kKey, Ending::kLeftClick, Ending::kSigterm,
                                           Ending::kSigint, Ending::kCompositorGone),
                         EndingName);

// As a saver is set up on sway: an idle daemon starts it after the
// timeout, waits for it, and a key gives the desktop back.
TEST(OverlayTest, ShowsWhenSwayidleStartsItAndEndsOnAKey) {
  Sway sway(1280, 720, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  const Picture& figure = Figure(1280, 720);
  TempFolder folder;
  Child swayidle({"swayidle", "-w", "timeout", "2",
                  std::string(ZIMBREL) + " --overlay --sweep 0 2>" + folder / "stderr"},
                 sway.ClientEnvironment(), folder / "swayidle.log", -1, nullptr,
                 /*quiet=*/true);
  std::this_thread::sleep_for(1s);
  EXPECT_NE(sway.Output("HEADLESS-1"), figure) << "shown before the timeout";
  Picture shown;
  EXPECT_TRUE(WaitUntil([&] { return (shown = sway.Output("HEADLESS-1")) == figure; }, 10s))
      << Mismatch(shown, figure) << "; the program said: " << ReadFile(folder / "stderr");
  ASSERT_TRUE(sway.Keys({"space"}));
  EXPECT_TRUE(WaitUntil([&] { return sway.Output("HEADLESS-1") != figure; }, 5s));
  EXPECT_TRUE(swayidle.Running());
  EXPECT_EQ(ReadFile(folder / "stderr"), "");
}

// Where there is no layer shell, or no compositor at all, one line in the
// program's own words and no window of another kind.
struct Refusal {
  bool mutter;  // else no compositor at the name given
  int code;
  std::vector<std::string> words;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << (refusal.mutter ? "mutter" : "no compositor") << ", exit " << refusal.code;
}

std::string RefusalName(const ::testing::TestParamInfo<Refusal>& info) {
  return info.param.mutter ? "Mutter" : "NoCompositor";
}

class OverlayRefusedTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(OverlayRefusedTest, SaysWhyInOneLine) {
  TempFolder runtime;
  std::optional<HeadlessMutter> mutter;
  std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.path(),
                                       "WAYLAND_DISPLAY=wayland-none", "DISPLAY"};
  if (GetParam().mutter) {
    mutter.emplace(1920, 1080);
    ASSERT_TRUE(mutter->ok()) << mutter->Log();
    environment = mutter->ClientEnvironment();
  }
  Zimbrel overlay({"--overlay"}, environment);
  EXPECT_EQ(overlay.child().Wait(20s), GetParam().code) << overlay.Said();
  const std::string said = overlay.Said();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  for (const std::string& word : GetParam().words) {
    EXPECT_NE(said.find(word), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compositors, OverlayRefusedTest,
    ::testing::Values(Refusal{true, 1, {"zwlr_layer_shell_v1", "ordinary zimbrel window"}},
                      Refusal{false, 2, {"no Wayland display", "wayland-none"}}),
    RefusalName);

}  // namespace
}  // namespace zimbrel

// The Windows programs under Wine, on X servers of the tests' own: the
// screen read back and compared with what the Linux zimbrel-still renders,
// keys, clicks and the mouse through XTEST, as a person at a Windows machine
// would use them; the saver's switches, its settings dialog, its preview
// pane, and the installer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/wine.h"

#include <X11/keysym.h>

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::DummyXServer;
using testing::Picture;
using testing::ReadFile;
using testing::Rect;
using testing::StillPicture;
using testing::TempFolder;
using testing::WaitUntil;
using testing::WinePrefix;
using testing::WineSession;
using testing::XServer;

const std::string kWindows = ZIMBREL_WINDOWS_DIR;
const std::string kProgram = ZIMBREL;
const std::string kSaver = kWindows + "/zimbrel.scr";

// A Unix path as a Windows program takes it: Wine's drive Z: is the root.
std::string WindowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// Whether `area` of the screen shows the figure at the area's size.
template <typename Server>
bool ShowsFigure(const Server& server, const Rect& area) {
  static std::map<std::pair<int, int>, Picture> stills;
  Picture& still = stills[{area.width, area.height}];
  if (still.empty()) still = StillPicture(area.width, area.height);
  return server.Screen(area) == still;
}

// Types plain text: digits, letters and the point.
template <typename Server>
void Type(Server& server, const std::string& text) {
  for (const char c : text) server.Key({c == '.' ? XK_period : static_cast<KeySym>(c)});
}

// Every program of a suite runs in one prefix, made once: making it takes
// about 10 s.
class WineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prefix_ = new WinePrefix; }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(prefix_->ok()) << "wineboot made no prefix"; }

  static WinePrefix* prefix_;
};
WinePrefix* WineTest::prefix_ = nullptr;

// ------------------------------------------------------------ zimbrel-still

TEST_F(WineTest, StillWritesTheSameBytesAsTheLinuxBuild) {
  WineSession wine(*prefix_, "");
  TempFolder folder;
  for (const char* size : {"1920x1080", "801x601", "768x1024", "1x1", "3x2", "4099x17"}) {
    for (const char* format : {"png", "ppm"}) {
      const std::string windows = folder / (std::string("windows.") + format);
      const std::string linux = folder / (std::string("linux.") + format);
      EXPECT_EQ(wine.Run({kWindows + "/zimbrel-still.exe", "--size", size,
                          WindowsPath(windows)})->Wait(60s),
                0)
          << size;
      EXPECT_EQ(Child({ZIMBREL_STILL, "--size", size, linux}).Wait(60s), 0);
      const std::string written = ReadFile(windows);
      EXPECT_FALSE(written.empty()) << size << " " << format;
      EXPECT_TRUE(written == ReadFile(linux)) << size << " " << format << " differ";
    }
  }
}

// ------------------------------------------------- zimbrel.exe's command line

TEST_F(WineTest, CommandLineAnswersOnStandardOutputAndError) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output;  // the start of what it prints
    std::string error;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: zimbrel [--sweep SECONDS]\n", ""},
      {{"--version"}, 0, "zimbrel 1.0.0\n", ""},
      {{"--sweep", "soon"}, 2, "", "zimbrel: bad --sweep 'soon'"},
      {{"--bogus"}, 2, "", "zimbrel: unknown option '--bogus'\nusage: zimbrel [--sweep SECONDS]\n"},
      {{"--overlay"}, 2, "", "zimbrel: --idle, --root, --window-id and --overlay are for X11"},
      {{"--idle", "60"}, 2, "", "zimbrel: --idle, --root, --window-id and --overlay are for X11"},
  };
  WineSession wine(*prefix_, "");
  for (const Case& c : cases) {
    TempFolder folder;
    std::vector<std::string> argv = {"sh", "-c", "exec wine \"$0\" \"$@\" >" + folder / "out",
                                     kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child program(argv, prefix_->Environment(""), folder / "err");
    EXPECT_EQ(program.Wait(30s), c.code) << c.args[0];
    EXPECT_EQ(ReadFile(folder / "out").substr(0, c.output.size()), c.output) << c.args[0];
    EXPECT_EQ(ReadFile(folder / "err").substr(0, c.error.size()), c.error) << c.args[0];
  }
}

// ------------------------------------------------------- the own window

struct WindowCase {
  int width;
  int height;
  bool window_manager;
  bool ends_by_key;  // or by a left click
};

void PrintTo(const WindowCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << (c.window_manager ? " openbox" : "")
       << (c.ends_by_key ? " key" : " click");
}

class WindowTest : public WineTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, ShowsTheStillExactlyAndEndsOnlyOnAKeyOrALeftClick) {
  const WindowCase c = GetParam();
  XServer x(c.width, c.height);
  ASSERT_TRUE(x.ok());
  std::unique_ptr<Child> manager;
  if (c.window_manager) {
    manager = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"},
                                      std::vector<std::string>{x.Variable()}, "", -1, nullptr,
                                      /*quiet=*/true);
    ASSERT_TRUE(WaitUntil(
        [&] { return !testing::CommandOutput({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                                             {x.Variable()})
                          .empty(); },
        10s));
  }
  WineSession wine(*prefix_, x.name());
  auto program = wine.Run({kProgram, "--sweep", "0"});
  const Rect screen{0, 0, c.width, c.height};
  ASSERT_TRUE(WaitUntil([&] { return ShowsFigure(x, screen); }, 30s))
      << "the screen never showed the figure";

  // The window system's keys and the other buttons leave it running.
  x.Key({XK_F10});
  x.Key({XK_Alt_L});
  x.Key({XK_Alt_L, XK_x});
  x.Click(3);
  x.Click(2);
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(program->Running());
  EXPECT_TRUE(ShowsFigure(x, screen));

  if (c.ends_by_key) {
    x.Key({XK_space});
  } else {
    x.Click(1);
  }
  EXPECT_EQ(program->Wait(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowTest,
                         ::testing::Values(WindowCase{1366, 768, false, true},
                                           WindowCase{801, 601, false, false},
                                           WindowCase{768, 1024, false, true},
                                           WindowCase{1366, 768, true, true},
                                           WindowCase{1023, 767, true, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                           const WindowCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  (c.window_manager ? "Openbox" : "") +
                                  (c.ends_by_key ? "Key" : "Click");
                         });

// A new resolution while it runs: the figure is drawn anew for it, exactly.
// The change comes from a Windows program, as from the display settings:
// Wine 8 tells programs of a resolution changed behind its back (by xrandr)
// nothing.
TEST_F(WineTest, FigureIsDrawnAnewForANewResolution) {
  XServer x(1920, 1080);
  ASSERT_TRUE(x.ok());
  ASSERT_EQ(testing::RunToEnd({"xrandr", "--newmode", "1280x720", "74.25", "1280", "1390",
                               "1430", "1650", "720", "725", "730", "750"},
                              {x.Variable()}),
            0);
  ASSERT_EQ(testing::RunToEnd({"xrandr", "--addmode", "screen", "1280x720"}, {x.Variable()}),
            0);
  WineSession wine(*prefix_, x.name());
  auto program = wine.Run({kProgram, "--sweep", "0"});
  ASSERT_TRUE(WaitUntil([&] { return ShowsFigure(x, {0, 0, 1920, 1080}); }, 30s));
  ASSERT_EQ(wine.Run({kWindows + "/set_resolution.exe", "1280", "720"})->Wait(30s), 0);
  EXPECT_TRUE(WaitUntil([&] { return ShowsFigure(x, {0, 0, 1280, 720}); }, 30s))
      << "the figure was not drawn for 1280x720";
  x.Key({XK_space});
  EXPECT_EQ(program->Wait(10s), 0);
}

// ------------------------------------------------------------ the saver

// Each monitor is covered with the figure at its own size, and a mouse that
// moves more than a few pixels ends it.
TEST_F(WineTest, SaverCoversEveryMonitorAndAMovingMouseEndsIt) {
  const std::vector<Rect> monitors = {{0, 0, 1280, 1024}, {1280, 0, 1024, 768}};
  DummyXServer x(monitors);
  ASSERT_TRUE(x.ok()) << x.Log();
  WineSession wine(*prefix_, x.name());
  x.Move(600, 500);
  auto saver = wine.Run({kSaver, "/s"});
  for (const Rect& monitor : monitors) {
    EXPECT_TRUE(WaitUntil([&] { return ShowsFigure(x, monitor); }, 30s))
        << "monitor " << monitor << " never showed its figure";
  }
  x.Move(602, 502);  // a table that shakes
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(saver->Running());
  x.Move(660, 540);
  EXPECT_EQ(saver->Wait(10s), 0);
}

// Any key, the window system's own included, and any button end the saver.
TEST_F(WineTest, SaverEndsOnAnyKeyOrButton) {
  struct Ending {
    const char* name;
    std::function<void(XServer&)> give;
  };
  const Ending endings[] = {
      {"F10", [](XServer& x) { x.Key({XK_F10}); }},
      {"Alt", [](XServer& x) { x.Key({XK_Alt_L}); }},
      {"right button", [](XServer& x) { x.Click(3); }},
      {"left button", [](XServer& x) { x.Click(1); }},
  };
  XServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  for (const Ending& ending : endings) {
    WineSession wine(*prefix_, x.name());
    auto saver = wine.Run({kSaver, "/s"});
    ASSERT_TRUE(WaitUntil([&] { return ShowsFigure(x, {0, 0, 1024, 768}); }, 30s));
    ending.give(x);
    EXPECT_EQ(saver->Wait(10s), 0) << ending.name;
  }
}

// The preview pane is another program's window: Wine 8 shows nothing painted
// into a child of another process's window, so the pane's own program checks
// what can be seen from there: a child of the pane's size, and the saver's
// end with 0 once the pane is gone.
TEST_F(WineTest, PreviewFillsThePaneAndEndsWithIt) {
  XServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  WineSession wine(*prefix_, x.name());
  TempFolder folder;
  for (const char* size : {"152 112", "200 150"}) {
    std::vector<std::string> argv = {kWindows + "/preview_pane.exe", WindowsPath(kSaver)};
    std::istringstream sizes(size);
    std::string side;
    while (sizes >> side) argv.push_back(side);
    auto pane = wine.Run(argv, folder / "pane.log");
    EXPECT_EQ(pane->Wait(60s), 0) << size << ": " << ReadFile(folder / "pane.log");
  }
}

// Bad switches are answered in a message box, which Enter closes, with 2.
TEST_F(WineTest, SaverRefusesWhatItDoesNotKnow) {
  XServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/x"}, {"/p"}, {"/p", "0x10"}, {"/s", "now"}}) {
    WineSession wine(*prefix_, x.name());
    std::vector<std::string> argv = {kSaver};
    argv.insert(argv.end(), args.begin(), args.end());
    auto saver = wine.Run(argv);
    ASSERT_TRUE(WaitUntil([&] { return !testing::ProgramWindows(x.display(), kSaver).empty(); },
                          30s))
        << args[0] << ": no message box";
    std::this_thread::sleep_for(300ms);
    x.Key({XK_Return});
    EXPECT_EQ(saver->Wait(10s), 2) << args[0];
  }
}

// The settings dialog refuses a bad value and keeps nothing of it; what it
// stores, the saver reads: a build-up of 3 s shows the figure growing, and a
// delay of 0.5 s draws it again soon after.
TEST_F(WineTest, SettingsAreStoredAndReadByTheSaver) {
  const Rect screen{0, 0, 1024, 768};
  XServer x(screen.width, screen.height);
  ASSERT_TRUE(x.ok());
  WineSession wine(*prefix_, x.name());
  const auto stored = [&] {
    return testing::CommandOutput({"wine", "reg", "query", "HKCU\\Software\\Zimbrel"},
                                  prefix_->Environment(x.name()));
  };

  auto dialog = wine.Run({kSaver, "/c"});
  ASSERT_TRUE(WaitUntil([&] { return !testing::ProgramWindows(x.display(), kSaver).empty(); },
                        30s));
  std::this_thread::sleep_for(300ms);
  // The build-up time has the keyboard, its text selected.
  Type(x, "3");
  x.Key({XK_Tab});
  Type(x, "soon");
  x.Key({XK_Return});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(dialog->Running()) << "a bad delay was taken";
  EXPECT_EQ(stored().find("Sweep"), std::string::npos);
  // The refused field has the keyboard again, its text selected.
  Type(x, "0.5");
  x.Key({XK_Return});
  ASSERT_EQ(dialog->Wait(10s), 0);
  const std::string settings = stored();
  EXPECT_NE(settings.find("Sweep    REG_DWORD    0xbb8"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Delay    REG_DWORD    0x1f4"), std::string::npos) << settings;

  auto saver = wine.Run({kSaver, "/s"});
  ASSERT_TRUE(WaitUntil(
      [&] { return !testing::ProgramWindows(x.display(), kSaver).empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(ShowsFigure(x, screen)) << "complete within a build-up of 3 s";
  EXPECT_TRUE(WaitUntil([&] { return ShowsFigure(x, screen); }, 15s));
  EXPECT_TRUE(WaitUntil([&] { return !ShowsFigure(x, screen); }, 5s))
      << "not drawn again after 0.5 s";
  x.Key({XK_space});
  EXPECT_EQ(saver->Wait(10s), 0);
  testing::CommandOutput({"wine", "reg", "delete", "HKCU\\Software\\Zimbrel", "/f"},
                         prefix_->Environment(x.name()));
}

// ---------------------------------------------------------- the installer

// The files of the prefix whose names mention the program.
std::vector<std::string> InstalledFiles(const WinePrefix& prefix) {
  std::vector<std::string> found;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(prefix.path() + "/drive_c")) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (name.find("zimbrel") != std::string::npos) found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(WineTest, InstallerPutsEverythingInPlaceAndTakesItAllAway) {
  std::string msi;
  for (const auto& entry : std::filesystem::directory_iterator(kWindows)) {
    if (entry.path().extension() == ".msi") msi = entry.path().string();
  }
  ASSERT_FALSE(msi.empty()) << "no installer was built";
  const std::vector<std::string> before = InstalledFiles(*prefix_);

  XServer x(1280, 720);
  ASSERT_TRUE(x.ok());
  WineSession wine(*prefix_, x.name());
  ASSERT_EQ(wine.Run({"msiexec", "/i", WindowsPath(msi), "/qn"})->Wait(120s), 0);
  const std::string drive = prefix_->path() + "/drive_c";
  for (const std::string file :
       {"/Program Files/Zimbrel/zimbrel.exe", "/Program Files/Zimbrel/zimbrel-still.exe",
        "/Program Files/Zimbrel/LICENSE.txt", "/windows/system32/zimbrel.scr"}) {
    EXPECT_TRUE(std::filesystem::exists(drive + file)) << file;
  }
  const std::vector<std::string> installed = InstalledFiles(*prefix_);
  EXPECT_TRUE(std::any_of(installed.begin(), installed.end(), [](const std::string& path) {
    return path.ends_with("/Zimbrel.lnk");
  })) << "no Start-menu entry";

  // The saver where Windows' settings start it from.
  auto saver = wine.Run({"C:\\windows\\system32\\zimbrel.scr", "/s"});
  EXPECT_TRUE(WaitUntil([&] { return ShowsFigure(x, {0, 0, 1280, 720}); }, 30s));
  x.Key({XK_space});
  EXPECT_EQ(saver->Wait(10s), 0);

  ASSERT_EQ(wine.Run({"msiexec", "/x", WindowsPath(msi), "/qn"})->Wait(120s), 0);
  EXPECT_EQ(InstalledFiles(*prefix_), before);
}

}  // namespace
}  // namespace zimbrel

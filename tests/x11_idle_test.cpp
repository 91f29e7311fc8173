// zimbrel --idle on X11, its two halves on an X server of the test's own:
// the idle source (the server's idle time and saver timer, and the
// suspensions players take), and the saver's windows, one per monitor,
// each showing what zimbrel-still renders for that monitor's size, ended by
// input.
#include <gtest/gtest.h>

#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <optional>

#include "shell/idle/x11_source.h"
#include "shell/window_backend.h"
#include "tests/x_server.h"

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using idle::Event;
using testing::Mismatch;
using testing::Picture;
using testing::Rect;
using testing::RunToEnd;
using testing::StillPicture;
using testing::XServer;
using window_system::Message;
using window_system::MessageType;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ idle source

constexpr idle::Timeout kTimeout = 1s;

// The source's events from the next dispatch that has any, waiting at most
// `limit`; empty if none came, {} with the connection lost marked by
// `lost`.
std::vector<Event> NextEvents(idle::Source& source, std::chrono::milliseconds limit,
                              bool* lost = nullptr) {
  const auto deadline = Clock::now() + limit;
  std::vector<Event> events;
  while (events.empty() && Clock::now() < deadline) {
    idle::Wait wait = source.Prepare();
    const int left = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
    const int timeout = wait.timeout_ms < 0 ? left : std::min(wait.timeout_ms, left);
    poll(wait.fds.data(), wait.fds.size(), std::max(timeout, 0));
    if (!source.Dispatch(events)) {
      if (lost != nullptr) *lost = true;
      break;
    }
  }
  return events;
}

class X11IdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    setenv("DISPLAY", x_.name().c_str(), 1);
  }

  std::unique_ptr<idle::Source> Open() {
    std::string missing;
    std::unique_ptr<idle::Source> source = idle::OpenX11Idle(kTimeout, missing);
    EXPECT_NE(source, nullptr) << missing;
    return source;
  }

  XServer x_{640, 480};
};

// Idle after the whole timeout, in use at the first input, idle again a
// whole timeout later; the user's own saver settings come back at the end.
TEST_F(X11IdleTest, IdleAfterTheTimeoutAndActiveAtInput) {
  XSetScreenSaver(x_.display(), 600, 300, PreferBlanking, AllowExposures);
  XSync(x_.display(), False);
  {
    std::unique_ptr<idle::Source> source = Open();
    ASSERT_NE(source, nullptr);
    for (int spell = 0; spell < 2; ++spell) {
      const auto start = Clock::now();
      EXPECT_EQ(NextEvents(*source, 5s), std::vector{Event::kIdle}) << "spell " << spell;
      EXPECT_GE(Clock::now() - start, kTimeout - 100ms) << "spell " << spell;
      EXPECT_EQ(NextEvents(*source, 300ms), std::vector<Event>{}) << "spell " << spell;
      x_.Move(100 + 50 * spell, 100);
      EXPECT_EQ(NextEvents(*source, 2s), std::vector{Event::kActive}) << "spell " << spell;
    }
  }
  int timeout = 0;
  int interval = 0;
  int blanking = 0;
  int exposures = 0;
  XGetScreenSaver(x_.display(), &timeout, &interval, &blanking, &exposures);
  EXPECT_EQ(timeout, 600);
  EXPECT_EQ(interval, 300);
  EXPECT_EQ(blanking, PreferBlanking);
  EXPECT_EQ(exposures, AllowExposures);
}

// Another client suspends the server's saver, as players do: no idle, but
// inhibited; once the suspension is lifted, or its client is gone (the
// server lifts it then), released and idle a whole timeout later.
struct Suspension {
  const char* name;
  bool disconnects;  // ends it by leaving, else by asking
};

void PrintTo(const Suspension& suspension, std::ostream* out) { *out << suspension.name; }

class X11InhibitTest : public X11IdleTest,
                       public ::testing::WithParamInterface<Suspension> {};

TEST_P(X11InhibitTest, SuspensionInhibitsUntilLifted) {
  std::unique_ptr<idle::Source> source = Open();
  ASSERT_NE(source, nullptr);
  ::Display* player = XOpenDisplay(x_.name().c_str());
  ASSERT_NE(player, nullptr);
  XScreenSaverSuspend(player, True);
  XSync(player, False);
  EXPECT_EQ(NextEvents(*source, 5s), std::vector{Event::kInhibited});
  EXPECT_EQ(NextEvents(*source, 1500ms), std::vector<Event>{});
  if (GetParam().disconnects) {
    XCloseDisplay(player);
  } else {
    XScreenSaverSuspend(player, False);
    XSync(player, False);
  }
  EXPECT_EQ(NextEvents(*source, 5s), (std::vector{Event::kReleased, Event::kIdle}));
  if (!GetParam().disconnects) XCloseDisplay(player);
}

INSTANTIATE_TEST_SUITE_P(Players, X11InhibitTest,
                         ::testing::Values(Suspension{"Unsuspends", false},
                                           Suspension{"Disconnects", true}),
                         [](const auto& info) { return info.param.name; });

TEST(X11IdleOpenTest, NoDisplayIsMissing) {
  setenv("DISPLAY", ":9999", 1);
  std::string missing;
  EXPECT_EQ(idle::OpenX11Idle(kTimeout, missing), nullptr);
  EXPECT_NE(missing.find("no X display"), std::string::npos) << missing;
}

// ------------------------------------------------------------ saver windows

struct Screen {
  const char* name;
  int width;
  int height;
  std::vector<std::vector<std::string>> commands;  // run on the display first
  std::vector<Rect> monitors;
};

void PrintTo(const Screen& screen, std::ostream* out) { *out << screen.name; }

const std::vector<std::string> kSetRight = {"xrandr", "--setmonitor", "RIGHT",
                                            "1280/339x1024/271+1920+0", "none"};
const Screen kOneScreen{"OneScreen", 1024, 768, {}, {{0, 0, 1024, 768}}};
const Screen kTwoMonitors{
    "TwoMonitors",
    3200,
    1080,
    {{"xrandr", "--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen"}, kSetRight},
    {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}};

// The saver's windows, with the picture that zimbrel-still renders for the
// size of each surface copied in.
class Savers {
 public:
  explicit Savers(const XServer& x) {
    setenv("DISPLAY", x.name().c_str(), 1);
    std::string error;
    window_system::Failure failure{};
    display_ = window_system::OpenX11Savers(error, failure);
    EXPECT_NE(display_, nullptr) << error;
  }
  window_system::Display* operator->() { return display_.get(); }
  bool ok() const { return display_ != nullptr; }
  void Close() { display_.reset(); }

  void Draw(window_system::SurfaceId surface) {
    const window_system::Size size = display_->SurfaceSize(surface);
    const Picture still = StillPicture(size.width, size.height);
    ASSERT_FALSE(still.empty());
    FrameBuffer frame(size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const char* rgb = &still.rgb[3 * (static_cast<std::size_t>(y) * size.width + x)];
        StorePixel(frame.Rows()[y], x,
                   {static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                    static_cast<std::uint8_t>(rgb[2])});
      }
    }
    display_->CopyToSurface(surface, frame, {0, 0, size.width, size.height});
    display_->Present(surface);
  }

  // The next message other than a paint, within `limit`.
  std::optional<Message> Next(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    Message message;
    while (Clock::now() < deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (!display_->NextMessage(static_cast<int>(left.count()), message)) break;
      if (message.type != MessageType::kPaint && message.type != MessageType::kOther) {
        return message;
      }
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<window_system::Display> display_;
};

class X11SaversTest : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    for (const auto& command : GetParam().commands) {
      ASSERT_EQ(RunToEnd(command, {x_.Variable()}), 0);
    }
  }
  XServer x_{GetParam().width, GetParam().height};
};

// Each monitor shows the figure at its own size, above a window that was
// there; once closed, nothing is left: no window, no grab.
TEST_P(X11SaversTest, EachMonitorShowsTheFigureAtItsSize) {
  Window below = XCreateSimpleWindow(x_.display(), DefaultRootWindow(x_.display()), 0, 0,
                                     300, 300, 0, 0, 0xffffff);
  XMapRaised(x_.display(), below);
  XSync(x_.display(), False);
  Savers savers(x_);
  ASSERT_TRUE(savers.ok());
  std::string error;
  ASSERT_TRUE(savers->Show(error)) << error;
  const std::vector<window_system::SurfaceId> surfaces = savers->Surfaces();
  ASSERT_EQ(surfaces.size(), GetParam().monitors.size());
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const Rect& monitor = GetParam().monitors[i];
    EXPECT_EQ(savers->SurfaceSize(surfaces[i]),
              (window_system::Size{monitor.width, monitor.height}));
    savers.Draw(surfaces[i]);
    const Picture expected = StillPicture(monitor.width, monitor.height);
    EXPECT_EQ(x_.Screen(monitor), expected)
        << "monitor " << i << ": " << Mismatch(x_.Screen(monitor), expected);
  }
  EXPECT_NE(x_.FindByClass("Zimbrel"), None);
  savers.Close();
  XSync(x_.display(), False);
  EXPECT_EQ(x_.FindByClass("Zimbrel"), None);
  EXPECT_EQ(XGrabKeyboard(x_.display(), DefaultRootWindow(x_.display()), False,
                          GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XUngrabKeyboard(x_.display(), CurrentTime);
}

INSTANTIATE_TEST_SUITE_P(Screens, X11SaversTest, ::testing::Values(kOneScreen, kTwoMonitors),
                         [](const auto& info) { return info.param.name; });

// Input ends the saver as a saver ends: any key, system keys too, any
// button, a pointer that moves more than a few pixels; not a twitch.
struct Input {
  const char* name;
  std::function<void(XServer&)> give;
  bool ends;
};

void PrintTo(const Input& input, std::ostream* out) { *out << input.name; }

class X11SaverInputTest : public ::testing::TestWithParam<Input> {};

TEST_P(X11SaverInputTest, InputEndsTheSaver) {
  XServer x(1024, 768);
  ASSERT_TRUE(x.ok());
  x.Move(500, 400);
  Savers savers(x);
  ASSERT_TRUE(savers.ok());
  std::string error;
  ASSERT_TRUE(savers->Show(error)) << error;
  XSync(x.display(), False);
  GetParam().give(x);
  const std::optional<Message> message = savers.Next(GetParam().ends ? 3s : 500ms);
  if (GetParam().ends) {
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, MessageType::kDestroy);
  } else {
    EXPECT_FALSE(message.has_value()) << static_cast<int>(message->type);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, X11SaverInputTest,
    ::testing::Values(Input{"Key", [](XServer& x) { x.Key({XK_space}); }, true},
                      Input{"SystemKey", [](XServer& x) { x.Key({XK_Alt_L, XK_F4}); }, true},
                      Input{"RightButton", [](XServer& x) { x.Click(3); }, true},
                      Input{"Move", [](XServer& x) { x.Move(520, 400); }, true},
                      Input{"Twitch", [](XServer& x) { x.Move(502, 402); }, false}),
    [](const auto& info) { return info.param.name; });

// Monitors that go while shown take their surface with them; new ones get
// one at their size, showing the figure there.
TEST(X11SaverMonitorsTest, MonitorsComeAndGoWhileShown) {
  XServer x(kTwoMonitors.width, kTwoMonitors.height);
  ASSERT_TRUE(x.ok());
  for (const auto& command : kTwoMonitors.commands) {
    ASSERT_EQ(RunToEnd(command, {x.Variable()}), 0);
  }
  Savers savers(x);
  ASSERT_TRUE(savers.ok());
  std::string error;
  ASSERT_TRUE(savers->Show(error)) << error;
  const std::vector<window_system::SurfaceId> before = savers->Surfaces();
  ASSERT_EQ(before.size(), 2u);

  ASSERT_EQ(RunToEnd({"xrandr", "--delmonitor", "RIGHT"}, {x.Variable()}), 0);
  std::optional<Message> message = savers.Next(3s);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->type, MessageType::kSurfaceGone);
  EXPECT_EQ(message->surface, before[1]);
  EXPECT_EQ(savers->Surfaces(), std::vector{before[0]});

  const Rect added{1920, 0, 1024, 768};
  ASSERT_EQ(RunToEnd({"xrandr", "--setmonitor", "ADDED", "1024/271x768/203+1920+0", "none"},
                     {x.Variable()}),
            0);
  message = savers.Next(3s);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->type, MessageType::kResize);
  EXPECT_EQ(savers->SurfaceSize(message->surface), (window_system::Size{1024, 768}));
  EXPECT_EQ(savers->Surfaces().size(), 2u);
  savers.Draw(message->surface);
  const Picture expected = StillPicture(added.width, added.height);
  EXPECT_EQ(x.Screen(added), expected) << Mismatch(x.Screen(added), expected);
}

// A server that goes ends both halves quietly: the source says the session
// is gone, the saver's windows end as on input.
TEST(X11LostServerTest, BothEndWhenTheServerGoes) {
  XServer x(640, 480);
  ASSERT_TRUE(x.ok());
  setenv("DISPLAY", x.name().c_str(), 1);
  std::string missing;
  std::unique_ptr<idle::Source> source = idle::OpenX11Idle(kTimeout, missing);
  ASSERT_NE(source, nullptr) << missing;
  Savers savers(x);
  ASSERT_TRUE(savers.ok());
  std::string error;
  ASSERT_TRUE(savers->Show(error)) << error;
  x.Kill();
  bool lost = false;
  NextEvents(*source, 5s, &lost);
  EXPECT_TRUE(lost);
  const std::optional<Message> message = savers.Next(3s);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->type, MessageType::kDestroy);
}

}  // namespace
}  // namespace zimbrel

// zimbrel --idle on real sessions, one row of a table each: after the
// timeout the figure on every output, exact at the output's size; taken
// away by input and shown again after the next timeout; held off while the
// session's way of keeping the screen awake holds, and shown a timeout
// after it lets go; SIGTERM ends it with 0.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <fstream>
#include <memory>

#include "tests/compositors.h"
#include "tests/session_bus.h"

// After GoogleTest, whose names Xlib's macros would take.
#include <X11/extensions/scrnsaver.h>

namespace zimbrel {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::Figure;
using testing::HeadlessWeston;
using testing::HeadlessMutter;
using testing::RemoteInput;
using testing::Mismatch;
using testing::Picture;
using testing::Program;
using testing::Rect;
using testing::RunToEnd;
using testing::SessionBus;
using testing::Sway;
using testing::TempFolder;
using testing::WaitUntil;
using testing::XServer;

// Long enough that the figure's absence between two timeouts is seen,
// reading every output back, on a slow machine under a sanitizer.
constexpr auto kTimeout = 6s;
// How long reading every output back may take on top, on a busy machine:
// mutter's screen cast takes seconds a monitor there.
constexpr auto kReadBack = 20s;

// Something that keeps the screen awake until it goes.
struct Hold {
  virtual ~Hold() = default;
};

// A session the saver runs in: its outputs read back in physical pixels,
// input, and the ways its players keep the screen awake.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool ok() = 0;
  virtual std::string Log() = 0;
  virtual std::vector<std::string> Environment() = 0;
  // What each output shows now, at its size in physical pixels.
  virtual std::vector<Picture> Outputs() = 0;
  virtual bool Input() = 0;
  // A hold of the kind `way` names; nullptr when it could not be had.
  virtual std::unique_ptr<Hold> Inhibit(const std::string& way) = 0;
};

// ---- X11: one screen split into two monitors

// A player that suspends the server's saver; its leaving ends it.
struct SuspendedSaver : Hold {
  explicit SuspendedSaver(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    if (display != nullptr) {
      XScreenSaverSuspend(display, True);
      XSync(display, False);
    }
  }
  ~SuspendedSaver() override {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display;
};

// A caller of org.freedesktop.ScreenSaver's Inhibit that leaves the bus
// without UnInhibit, as a player that crashes.
struct BusInhibition : Hold {
  explicit BusInhibition(const std::string& address) {
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      return;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The service is served by zimbrel once it waits: it may take a moment.
    WaitUntil(
        [&] {
          sd_bus_error_free(&error);
          return sd_bus_call_method(bus, "org.freedesktop.ScreenSaver",
                                    "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                    "Inhibit", &error, &reply, "ss", "player",
                                    "playing a film") >= 0;
        },
        5s);
    held = reply != nullptr && sd_bus_message_read(reply, "u", &cookie) > 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  ~BusInhibition() override { sd_bus_flush_close_unref(bus); }
  sd_bus* bus = nullptr;
  std::uint32_t cookie = 0;
  bool held = false;
};

class X11Session : public Session {
 public:
  X11Session() : x_(3200, 1080) {
    if (!x_.ok()) return;
    ok_ = RunToEnd({"xrandr", "--setmonitor", "LEFT", "1920/508x1080/286+0+0", "screen"},
                   {x_.Variable()}) == 0 &&
          RunToEnd({"xrandr", "--setmonitor", "RIGHT", "1280/339x1024/271+1920+0", "none"},
                   {x_.Variable()}) == 0 &&
          !bus_.address().empty();
  }
  bool ok() override { return ok_; }
  std::string Log() override { return ""; }
  std::vector<std::string> Environment() override {
    return {x_.Variable(), bus_.Variable(), "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  }
  std::vector<Picture> Outputs() override {
    return {x_.Screen({0, 0, 1920, 1080}), x_.Screen({1920, 0, 1280, 1024})};
  }
  bool Input() override {
    testing::MovePointer(x_.display(), ++moves_ % 2 ? 600 : 40, 300);
    return true;
  }
  std::unique_ptr<Hold> Inhibit(const std::string& way) override {
    if (way == "suspend") {
      auto hold = std::make_unique<SuspendedSaver>(x_.name());
      return hold->display != nullptr ? std::move(hold) : nullptr;
    }
    auto hold = std::make_unique<BusInhibition>(bus_.address());
    return hold->held ? std::move(hold) : nullptr;
  }

 private:
  XServer x_;
  SessionBus bus_;
  bool ok_ = false;
  int moves_ = 0;
};

// ---- sway, headless, two outputs

// A client whose surface inhibits idleness while it is shown.
struct InhibitingSurface : Hold {
  explicit InhibitingSurface(const std::vector<std::string>& environment)
      : client({ZIMBREL_TEST_INHIBITOR}, environment, folder / "stderr") {
    // It says when its surface is on screen.
    std::this_thread::sleep_for(500ms);
  }
  TempFolder folder;
  Child client;
};

class SwaySession : public Session {
 public:
  SwaySession() : sway_(1920, 1080, "1") {
    if (!sway_.ok()) return;
    ok_ = sway_.Command("create_output") &&
          sway_.Command("output HEADLESS-2 mode 1280x720 position 1920 0 scale 2");
  }
  bool ok() override { return ok_; }
  std::string Log() override { return sway_.Log(); }
  std::vector<std::string> Environment() override {
    std::vector<std::string> environment = sway_.ClientEnvironment();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_.address());
    return environment;
  }
  std::vector<Picture> Outputs() override {
    return {sway_.Output("HEADLESS-1"), sway_.Output("HEADLESS-2")};
  }
  bool Input() override { return sway_.Click(100 + 50 * (++moves_ % 2), 100, 2560, 1080, {}); }
  std::unique_ptr<Hold> Inhibit(const std::string&) override {
    return std::make_unique<InhibitingSurface>(sway_.ClientEnvironment());
  }

 private:
  Sway sway_;
  SessionBus bus_;
  bool ok_ = false;
  int moves_ = 0;
};

// ---- GNOME: mutter, headless, two virtual monitors

class MutterSession : public Session {
 public:
  MutterSession() : mutter_({"1280x720", "1024x768"}, /*cast=*/true) {
    if (!mutter_.ok()) return;
    input_ = std::make_unique<RemoteInput>(mutter_.bus().address());
  }
  bool ok() override { return input_ != nullptr && input_->ok(); }
  std::string Log() override { return mutter_.Log(); }
  std::vector<std::string> Environment() override {
    std::vector<std::string> environment = mutter_.ClientEnvironment();
    environment.push_back(mutter_.bus().Variable());
    return environment;
  }
  std::vector<Picture> Outputs() override {
    return {mutter_.Monitor("Meta-0", 1280, 720), mutter_.Monitor("Meta-1", 1024, 768)};
  }
  bool Input() override { return input_->MovePointer(); }
  std::unique_ptr<Hold> Inhibit(const std::string&) override { return nullptr; }

 private:
  HeadlessMutter mutter_;
  std::unique_ptr<RemoteInput> input_;
};

// ---- the table

struct SessionCase {
  const char* name;
  std::function<std::unique_ptr<Session>()> start;
  std::vector<Rect> sizes;       // each output's, in physical pixels
  std::vector<std::string> holds;  // the ways its players keep it awake
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

class IdleTest : public ::testing::TestWithParam<SessionCase> {};

// Whether every output shows the figure for its size; what differs in
// `why`.
bool ShowsFigure(Session& session, const std::vector<Rect>& sizes, std::string* why = nullptr) {
  const std::vector<Picture> shown = session.Outputs();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Picture& expected = Figure(sizes[i].width, sizes[i].height);
    if (i >= shown.size() || shown[i] != expected) {
      if (why != nullptr) {
        *why = "output " + std::to_string(i) + ": " +
               (i < shown.size() ? Mismatch(shown[i], expected) : "not read");
      }
      return false;
    }
  }
  return true;
}

bool ShowsNoFigure(Session& session, const std::vector<Rect>& sizes) {
  const std::vector<Picture> shown = session.Outputs();
  for (std::size_t i = 0; i < sizes.size() && i < shown.size(); ++i) {
    if (shown[i] == Figure(sizes[i].width, sizes[i].height)) return false;
  }
  return true;
}

TEST_P(IdleTest, ShownWhenIdleTakenAwayByInputHeldOffByPlayers) {
  const SessionCase& c = GetParam();
  const std::unique_ptr<Session> session = c.start();
  ASSERT_TRUE(session->ok()) << "the session did not start: " << session->Log();
  Program zimbrel(session->Environment(),
                  {"--idle", std::to_string(kTimeout.count()), "--sweep", "0"});
  const auto said = [&] { return "zimbrel said: " + zimbrel.Said(); };

  std::string why;
  ASSERT_TRUE(WaitUntil([&] { return ShowsFigure(*session, c.sizes, &why); },
                        kTimeout + kReadBack))
      << why << "\n" << said();
  ASSERT_TRUE(session->Input());
  ASSERT_TRUE(WaitUntil([&] { return ShowsNoFigure(*session, c.sizes); }, kReadBack))
      << "input left the figure up; " << said();
  EXPECT_TRUE(WaitUntil([&] { return ShowsFigure(*session, c.sizes, &why); },
                        kTimeout + kReadBack))
      << "not shown again after the next timeout: " << why << "\n" << said();

  // Each hold is taken while the figure shows, so that it holds before the
  // input starts the next timeout, however slow the machine.
  for (const std::string& way : c.holds) {
    SCOPED_TRACE(way);
    {
      const std::unique_ptr<Hold> hold = session->Inhibit(way);
      ASSERT_NE(hold, nullptr) << "could not keep the screen awake by " << way;
      ASSERT_TRUE(session->Input());
      ASSERT_TRUE(WaitUntil([&] { return ShowsNoFigure(*session, c.sizes); }, kReadBack))
          << said();
      std::this_thread::sleep_for(kTimeout + 2s);
      EXPECT_TRUE(ShowsNoFigure(*session, c.sizes))
          << "shown while held awake by " << way << "; " << said();
    }
    EXPECT_TRUE(WaitUntil([&] { return ShowsFigure(*session, c.sizes, &why); },
                        kTimeout + kReadBack))
        << "not shown once " << way << " let go: " << why << "\n" << said();
  }

  zimbrel.child().Signal(SIGTERM);
  EXPECT_EQ(zimbrel.child().Wait(5s), 0) << said();
  EXPECT_EQ(zimbrel.Said(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, IdleTest,
    ::testing::Values(
        SessionCase{"X11TwoMonitors", [] { return std::make_unique<X11Session>(); },
                    {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
                    {"suspend", "bus caller"}},
        SessionCase{"SwayTwoOutputs", [] { return std::make_unique<SwaySession>(); },
                    {{0, 0, 1920, 1080}, {1920, 0, 1280, 720}},
                    {"inhibiting surface"}},
        SessionCase{"GnomeTwoMonitors", [] { return std::make_unique<MutterSession>(); },
                    {{0, 0, 1280, 720}, {1280, 0, 1024, 768}},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zimbrel

namespace zimbrel {
namespace {

// How it ends besides SIGTERM: quietly with 0 when its session goes,
// waiting or showing; with one line and 1 where there is no idle signal to
// be had, or where another zimbrel --idle already serves the session.
TEST(IdleEndTest, EndsQuietlyWithTheSession) {
  {
    XServer x(800, 600);
    ASSERT_TRUE(x.ok());
    Program zimbrel({x.Variable(), "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"},
                    {"--idle", "60"});
    std::this_thread::sleep_for(500ms);
    x.Kill();
    EXPECT_EQ(zimbrel.child().Wait(5s), 0);
    EXPECT_EQ(zimbrel.Said(), "");
  }
  Sway sway(1280, 720, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  std::vector<std::string> on_sway = sway.ClientEnvironment();
  on_sway.push_back("DBUS_SESSION_BUS_ADDRESS");
  Program zimbrel(on_sway, {"--idle", "1", "--sweep", "0"});
  ASSERT_TRUE(WaitUntil([&] { return sway.Output("HEADLESS-1") == Figure(1280, 720); }, 10s))
      << zimbrel.Said();
  sway.Kill();
  EXPECT_EQ(zimbrel.child().Wait(5s), 0);
  EXPECT_EQ(zimbrel.Said(), "");
}

TEST(IdleEndTest, SaysWhyItCannotServeTheSession) {
  HeadlessWeston weston;
  ASSERT_TRUE(weston.ok()) << weston.Log();
  std::vector<std::string> on_weston = weston.ClientEnvironment();
  on_weston.push_back("DBUS_SESSION_BUS_ADDRESS");
  Sway sway(640, 480, "1");
  ASSERT_TRUE(sway.ok()) << sway.Log();
  std::vector<std::string> on_sway = sway.ClientEnvironment();
  on_sway.push_back("DBUS_SESSION_BUS_ADDRESS");
  Program first(on_sway, {"--idle", "60"});
  std::this_thread::sleep_for(500ms);
  const struct {
    std::vector<std::string> environment;
    const char* says;
  } cases[] = {
      {on_weston,
       "zimbrel: no idle signal in this session: the compositor offers neither "
       "ext_idle_notifier_v1 nor org_kde_kwin_idle, and "},
      {{"DISPLAY", "WAYLAND_DISPLAY"}, "zimbrel: no display found"},
      {on_sway, "zimbrel: zimbrel --idle is already running in this session\n"},
  };
  for (const auto& c : cases) {
    Program zimbrel(c.environment, {"--idle", "60"});
    EXPECT_EQ(zimbrel.child().Wait(10s), 1) << c.says;
    const std::string said = zimbrel.Said();
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  EXPECT_TRUE(first.child().Running());
}

}  // namespace
}  // namespace zimbrel

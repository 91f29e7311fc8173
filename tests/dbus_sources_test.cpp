// The idle sources on the session bus, each on a bus of the test's own: the
// screen-saver service with clients of the test, GNOME's inhibitors with a
// session manager the test plays, and GNOME's idle monitor on a headless
// mutter, with input through its remote desktop.
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/dbus/bus_source.h"
#include "shell/idle/dbus_sources.h"
#include "tests/compositors.h"
#include "tests/session_bus.h"

namespace zimbrel::testing {
namespace {

using dbus::Bus;
using idle::Event;

// Points the sources opened from now on at one bus, and back after.
Bus Connect() {
  sd_bus* bus = nullptr;
  EXPECT_GE(sd_bus_open_user(&bus), 0);
  return Bus(bus);
}

std::string UniqueName(sd_bus* bus) {
  const char* name = nullptr;
  sd_bus_get_unique_name(bus, &name);
  return name ? name : "";
}

// A source run as the idle watch runs it, on a thread of its own, keeping
// what it sends and whether it ended.
class Watch {
 public:
  explicit Watch(std::unique_ptr<idle::Source> source)
      : source_(std::move(source)), thread_([this] { Run(); }) {}
  ~Watch() {
    stop_ = true;
    thread_.join();
  }

  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events once there are `count` of them, or what came before `limit`.
  std::vector<Event> WaitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
    WaitUntil([&] { return Events().size() >= count; }, limit);
    return Events();
  }
  bool WaitForEnd() {
    return WaitUntil([&] { return ended_.load(); }, 10s);
  }

 private:
  void Run() {
    if (!source_) ended_ = true;
    while (!stop_ && !ended_) {
      idle::Wait wait = source_->Prepare();
      // Short enough for the test to stop the watch.
      const int timeout_ms = wait.timeout_ms < 0 ? 50 : std::min(wait.timeout_ms, 50);
      poll(wait.fds.data(), wait.fds.size(), timeout_ms);
      std::vector<Event> events;
      const bool alive = source_->Dispatch(events);
      {
        std::lock_guard lock(mutex_);
        events_.insert(events_.end(), events.begin(), events.end());
      }
      if (!alive) ended_ = true;
    }
  }

  std::unique_ptr<idle::Source> source_;
  std::mutex mutex_;
  std::vector<Event> events_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> ended_ = false;
  std::thread thread_;
};

TEST(DBusSourcesTest, SayWhatIsMissing) {
  const SessionBus empty_bus;
  const std::function<std::unique_ptr<idle::Source>(std::string&)> open_monitor =
      [](std::string& missing) { return idle::OpenGnomeIdleMonitor(1s, missing); };
  const struct {
    std::string address;
    std::function<std::unique_ptr<idle::Source>(std::string&)> open;
    std::string missing;
  } cases[] = {
      {"unix:path=/nonexistent/bus", open_monitor, "no session bus"},
      {"unix:path=/nonexistent/bus", idle::OpenScreenSaverService, "no session bus"},
      {empty_bus.address(), open_monitor, "nobody serves org.gnome.Mutter.IdleMonitor"},
      {empty_bus.address(), idle::OpenGnomeInhibitors, "nobody serves org.gnome.SessionManager"},
  };
  for (const auto& test : cases) {
    const BusAddress address(test.address);
    std::string missing;
    EXPECT_EQ(test.open(missing), nullptr) << test.missing;
    EXPECT_NE(missing.find(test.missing), std::string::npos) << missing;
  }
}

// What a client of the screen-saver service does, and what the service
// sends for it.
struct Step {
  enum Action { kInhibit, kUnInhibit, kLeave };
  int client;
  Action action;
  int cookie = 0;  // for kUnInhibit: the index of a cookie taken before, or -1 for one never given
  bool refused = false;
  std::optional<Event> sends = std::nullopt;
};

struct ServiceCase {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const ServiceCase& test, std::ostream* out) { *out << test.name; }

class ScreenSaverServiceTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ScreenSaverServiceTest, InhibitedFromTheFirstToTheLastInhibition) {
  const SessionBus bus;
  const BusAddress address(bus.address());
  std::string missing;
  Watch watch(idle::OpenScreenSaverService(missing));
  ASSERT_EQ(missing, "");
  Bus clients[2] = {Connect(), Connect()};
  std::vector<uint32_t> cookies;
  std::vector<Event> sent;
  for (const Step& step : GetParam().steps) {
    sd_bus* client = clients[step.client].get();
    dbus::Error error;
    sd_bus_message* reply = nullptr;
    int result = 0;
    switch (step.action) {
      case Step::kInhibit:
        result = sd_bus_call_method(client, "org.freedesktop.ScreenSaver",
                                    "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                    "Inhibit", &error.error, &reply, "ss", "player", "a film");
        ASSERT_GE(result, 0) << error.error.message;
        cookies.push_back(0);
        sd_bus_message_read(reply, "u", &cookies.back());
        sd_bus_message_unref(reply);
        break;
      case Step::kUnInhibit:
        result = sd_bus_call_method(
            client, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "UnInhibit", &error.error, nullptr, "u",
            step.cookie < 0 ? 4242u : cookies.at(step.cookie));
        EXPECT_EQ(result < 0, step.refused) << error.error.message;
        break;
      case Step::kLeave:
        clients[step.client].reset();
        break;
    }
    if (step.sends) {
      sent.push_back(*step.sends);
      EXPECT_EQ(watch.WaitFor(sent.size()), sent);
    }
  }
  // Nothing more comes once everything asked has been answered.
  sd_bus* last = clients[0] ? clients[0].get() : clients[1].get();
  if (last) {
    sd_bus_call_method(last, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, "");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(watch.Events(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenSaverServiceTest,
    ::testing::Values(
        ServiceCase{"ReleasedByTheLastUnInhibit",
                    {{0, Step::kInhibit, 0, false, Event::kInhibited},
                     {0, Step::kInhibit},
                     {0, Step::kUnInhibit, 1},
                     {0, Step::kUnInhibit, 0, false, Event::kReleased},
                     {0, Step::kInhibit, 0, false, Event::kInhibited}}},
        ServiceCase{"ReleasedWhenTheLastCallerLeaves",
                    {{0, Step::kInhibit, 0, false, Event::kInhibited},
                     {1, Step::kInhibit},
                     {0, Step::kLeave},
                     {1, Step::kLeave, 0, false, Event::kReleased}}},
        ServiceCase{"OnlyTheCallerEndsItsInhibition",
                    {{0, Step::kInhibit, 0, false, Event::kInhibited},
                     {1, Step::kUnInhibit, 0, true},
                     {0, Step::kUnInhibit, -1, true},
                     {0, Step::kUnInhibit, 0, false, Event::kReleased}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller that takes inhibitions without end is refused at the 65th; the
// others' still come.
TEST(ScreenSaverServiceLimitTest, RefusesACallerThatNeverStops) {
  const SessionBus bus;
  const BusAddress address(bus.address());
  std::string missing;
  Watch watch(idle::OpenScreenSaverService(missing));
  ASSERT_EQ(missing, "");
  const Bus greedy = Connect();
  const Bus player = Connect();
  const auto inhibit = [](sd_bus* client) {
    return sd_bus_call_method(client, "org.freedesktop.ScreenSaver",
                              "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                              "Inhibit", nullptr, nullptr, "ss", "player", "a film");
  };
  for (int i = 0; i < 64; ++i) ASSERT_GE(inhibit(greedy.get()), 0) << i;
  EXPECT_LT(inhibit(greedy.get()), 0);
  EXPECT_GE(inhibit(player.get()), 0);
}

TEST(ScreenSaverServiceOwnerTest, LeftToWhoeverServesItAlready) {
  const SessionBus bus;
  const BusAddress address(bus.address());
  const Bus other = Connect();
  ASSERT_GE(sd_bus_request_name(other.get(), "org.freedesktop.ScreenSaver", 0), 0);
  std::string missing;
  EXPECT_EQ(idle::OpenScreenSaverService(missing), nullptr);
  EXPECT_NE(missing.find("served by"), std::string::npos) << missing;
  EXPECT_NE(missing.find(UniqueName(other.get())), std::string::npos) << missing;
}

TEST(ScreenSaverServiceOwnerTest, EndsWithTheSessionBus) {
  auto bus = std::make_unique<SessionBus>();
  const BusAddress address(bus->address());
  std::string missing;
  Watch watch(idle::OpenScreenSaverService(missing));
  ASSERT_EQ(missing, "");
  bus.reset();
  EXPECT_TRUE(watch.WaitForEnd());
}

// GNOME's session manager as far as inhibitors go: IsInhibited, and the
// signals for inhibitors coming and going, served on a thread of its own.
class FakeSessionManager {
 public:
  FakeSessionManager() : bus_(Connect()) {
    sd_bus_add_object_vtable(bus_.get(), nullptr, "/org/gnome/SessionManager",
                             "org.gnome.SessionManager", kVTable, this);
    EXPECT_GE(sd_bus_request_name(bus_.get(), "org.gnome.SessionManager", 0), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeSessionManager() { Leave(); }

  // An inhibitor with these flags comes, or the first one with them goes.
  void Add(uint32_t flags) { Change(flags, true); }
  void Remove(uint32_t flags) { Change(flags, false); }
  int answered() const { return answered_; }

  void Leave() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    bus_.reset();
  }

 private:
  void Change(uint32_t flags, bool added) {
    std::lock_guard lock(mutex_);
    if (added) {
      inhibitors_.push_back(flags);
    } else {
      inhibitors_.erase(std::find(inhibitors_.begin(), inhibitors_.end(), flags));
    }
    sd_bus_emit_signal(bus_.get(), "/org/gnome/SessionManager", "org.gnome.SessionManager",
                       added ? "InhibitorAdded" : "InhibitorRemoved", "o",
                       "/org/gnome/SessionManager/Inhibitor1");
    sd_bus_flush(bus_.get());
  }

  void Serve() {
    while (!stop_) {
      pollfd ready{};
      {
        std::lock_guard lock(mutex_);
        while (sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        ready = {sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0};
      }
      poll(&ready, 1, 20);
    }
  }

  static int IsInhibited(sd_bus_message* call, void* manager, sd_bus_error*) {
    uint32_t asked = 0;
    sd_bus_message_read(call, "u", &asked);
    const auto& inhibitors = static_cast<FakeSessionManager*>(manager)->inhibitors_;
    const bool inhibited = std::any_of(inhibitors.begin(), inhibitors.end(),
                                       [asked](uint32_t flags) { return (flags & asked) != 0; });
    ++static_cast<FakeSessionManager*>(manager)->answered_;
    return sd_bus_reply_method_return(call, "b", inhibited);
  }

  static constexpr sd_bus_vtable kVTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("IsInhibited", "u", "b", IsInhibited, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  Bus bus_;
  std::mutex mutex_;
  std::vector<uint32_t> inhibitors_;
  std::atomic<int> answered_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// An inhibitor added or removed, and what the source sends for it.
struct Change {
  bool added;
  uint32_t flags;
  std::optional<Event> sends = std::nullopt;
};

struct InhibitorsCase {
  const char* name;
  std::vector<uint32_t> before;  // the flags of inhibitors there before
  std::vector<Event> at_open;
  std::vector<Change> then;
};
void PrintTo(const InhibitorsCase& test, std::ostream* out) { *out << test.name; }

class GnomeInhibitorsTest : public ::testing::TestWithParam<InhibitorsCase> {};

TEST_P(GnomeInhibitorsTest, FollowTheIdleInhibitors) {
  const SessionBus bus;
  const BusAddress address(bus.address());
  FakeSessionManager manager;
  for (uint32_t flags : GetParam().before) manager.Add(flags);
  std::string missing;
  Watch watch(idle::OpenGnomeInhibitors(missing));
  ASSERT_EQ(missing, "");
  std::vector<Event> sent = GetParam().at_open;
  EXPECT_EQ(watch.WaitFor(sent.size()), sent);
  for (const Change& change : GetParam().then) {
    const int answered = manager.answered();
    change.added ? manager.Add(change.flags) : manager.Remove(change.flags);
    if (change.sends) sent.push_back(*change.sends);
    // Once the source has its answer, what it sends for it is on its way.
    ASSERT_TRUE(WaitUntil([&] { return manager.answered() > answered; }, 10s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(watch.Events(), sent) << (change.added ? "added " : "removed ") << change.flags;
  }
  // The session manager gone, the session is over.
  manager.Leave();
  EXPECT_TRUE(watch.WaitForEnd());
}

// The flags: 1 logging out, 4 suspending, 8 going idle.
INSTANTIATE_TEST_SUITE_P(
    Cases, GnomeInhibitorsTest,
    ::testing::Values(
        InhibitorsCase{"InhibitedWhenOpened",
                       {8},
                       {Event::kInhibited},
                       {{true, 8}, {false, 8}, {false, 8, Event::kReleased}}},
        InhibitorsCase{"OnlyTheIdleFlagCounts",
                       {},
                       {},
                       {{true, 4},
                        {true, 8, Event::kInhibited},
                        {true, 9},
                        {false, 8},
                        {false, 9, Event::kReleased},
                        {false, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Idle after each timeout without input, active again on the next input:
// the idle watch fires again after kActive, and a new user-active watch
// follows each kIdle.
TEST(GnomeIdleMonitorTest, IdleAfterTheTimeoutActiveOnInput) {
  HeadlessMutter mutter(640, 480);
  ASSERT_TRUE(mutter.ok()) << mutter.Log();
  const BusAddress address(mutter.bus().address());
  RemoteInput input(mutter.bus().address());
  ASSERT_TRUE(input.ok()) << mutter.Log();
  std::string missing;
  Watch watch(idle::OpenGnomeIdleMonitor(1s, missing));
  ASSERT_EQ(missing, "");
  std::vector<Event> sent;
  for (int round = 0; round < 2; ++round) {
    sent.push_back(Event::kIdle);
    ASSERT_EQ(watch.WaitFor(sent.size()), sent);
    ASSERT_TRUE(input.MovePointer());
    sent.push_back(Event::kActive);
    ASSERT_EQ(watch.WaitFor(sent.size()), sent);
  }
}

}  // namespace
}  // namespace zimbrel::testing

// GNOME's idle monitor: one idle watch for the timeout, kept for the whole
// life of the source, and after each kIdle one user-active watch for kActive.
#include <cassert>
#include <optional>

#include "shell/dbus/bus_source.h"
#include "shell/idle/dbus_sources.h"

namespace zimbrel::dbus {
namespace {

constexpr char kMonitor[] = "org.gnome.Mutter.IdleMonitor";  // name and interface
constexpr char kMonitorPath[] = "/org/gnome/Mutter/IdleMonitor/Core";

class GnomeIdleMonitor final : public BusSource {
 public:
  explicit GnomeIdleMonitor(Bus bus) : BusSource(std::move(bus)) {}

  bool Start(idle::Timeout timeout, std::string& missing) {
    if (!EndWhenServiceLeaves(kMonitor, missing)) return false;
    // The monitor sends WatchFired to the watch's owner alone.
    int result = sd_bus_match_signal(bus(), nullptr, kMonitor, kMonitorPath, kMonitor,
                                     "WatchFired", OnWatchFired, this);
    if (result < 0) {
      missing = CallFailed(kMonitor, Error(), result);
      return false;
    }
    // An idle watch fires each time the idle time grows past it, and at once
    // when it already has: a session idle for longer than the timeout when
    // the source opens is idle at once.
    Error error;
    sd_bus_message* reply = nullptr;
    result = sd_bus_call_method(bus(), kMonitor, kMonitorPath, kMonitor, "AddIdleWatch",
                                &error.error, &reply, "t",
                                static_cast<uint64_t>(timeout.count()));
    if (result < 0) {
      missing = CallFailed(kMonitor, error, result);
      return false;
    }
    const Message answer(reply);
    uint32_t watch = 0;
    result = sd_bus_message_read(reply, "u", &watch);
    if (result < 0) {
      missing = CallFailed(kMonitor, error, result);
      return false;
    }
    idle_watch_ = watch;
    return true;
  }

 private:
  static int OnWatchFired(sd_bus_message* message, void* source, sd_bus_error*) {
    uint32_t watch = 0;
    if (sd_bus_message_read(message, "u", &watch) > 0) {
      static_cast<GnomeIdleMonitor*>(source)->Fired(watch);
    }
    return 0;
  }

  void Fired(uint32_t watch) {
    if (!idle_ && watch == idle_watch_) {
      idle_ = true;
      Send(idle::Event::kIdle);
      // A user-active watch fires once, on the next input; it is added anew
      // after each kIdle. Its reply comes before it can fire: the monitor
      // answers the call before it handles more input.
      const int result = sd_bus_call_method_async(bus(), nullptr, kMonitor, kMonitorPath,
                                                  kMonitor, "AddUserActiveWatch",
                                                  OnActiveWatchAdded, this, "");
      if (result < 0) End();
    } else if (idle_ && watch == active_watch_) {
      idle_ = false;
      active_watch_.reset();
      Send(idle::Event::kActive);
    }
  }

  static int OnActiveWatchAdded(sd_bus_message* reply, void* source, sd_bus_error*) {
    auto* monitor = static_cast<GnomeIdleMonitor*>(source);
    uint32_t watch = 0;
    // Without the watch no input would ever be seen again.
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "u", &watch) <= 0) {
      monitor->End();
      return 0;
    }
    monitor->active_watch_ = watch;
    return 0;
  }

  uint32_t idle_watch_ = 0;
  std::optional<uint32_t> active_watch_;
  bool idle_ = false;
};

}  // namespace
}  // namespace zimbrel::dbus

namespace zimbrel::idle {

std::unique_ptr<Source> OpenGnomeIdleMonitor(Timeout timeout, std::string& missing) {
  assert(timeout.count() > 0 && "an idle watch needs a timeout");
  dbus::Bus bus = dbus::OpenSessionBus(missing);
  if (!bus) return nullptr;
  auto monitor = std::make_unique<dbus::GnomeIdleMonitor>(std::move(bus));
  if (!monitor->Start(timeout, missing)) return nullptr;
  return monitor;
}

}  // namespace zimbrel::idle

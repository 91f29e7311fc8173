// The compositor's idle notices, read on a connection of their own: one
// notification on the seat, through ext_idle_notifier_v1 where the
// compositor offers it, else through KDE's org_kde_kwin_idle (sway 1.7
// offers only that one).
#include "shell/idle/wayland_source.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "ext-idle-notify-client-protocol.h"
#include "kde-idle-client-protocol.h"

namespace zimbrel::idle {
namespace {

// libwayland's own lines would go to stderr; the watch says what matters.
void Quiet(const char*, va_list) {}

struct WaylandIdle final : Source {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
  ext_idle_notification_v1* notification = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout = nullptr;

  std::uint32_t timeout_ms = 0;

  // What the notification said since the last Dispatch.
  std::vector<Event> heard;
  // Between Prepare's wl_display_prepare_read and Dispatch's read.
  bool reading = false;
  bool broken = false;

  ~WaylandIdle() override;
  void Notify();
  Wait Prepare() override;
  bool Dispatch(std::vector<Event>& events) override;
  void Restart(std::vector<Event>& events) override;
};

void OnIdled(void* data, ext_idle_notification_v1*) {
  static_cast<WaylandIdle*>(data)->heard.push_back(Event::kIdle);
}
void OnResumed(void* data, ext_idle_notification_v1*) {
  static_cast<WaylandIdle*>(data)->heard.push_back(Event::kActive);
}

constexpr ext_idle_notification_v1_listener kNotificationListener{OnIdled, OnResumed};

void OnKdeIdle(void* data, org_kde_kwin_idle_timeout*) {
  static_cast<WaylandIdle*>(data)->heard.push_back(Event::kIdle);
}
void OnKdeResumed(void* data, org_kde_kwin_idle_timeout*) {
  static_cast<WaylandIdle*>(data)->heard.push_back(Event::kActive);
}

constexpr org_kde_kwin_idle_timeout_listener kKdeTimeoutListener{OnKdeIdle, OnKdeResumed};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t global, const char* interface,
              std::uint32_t) {
  auto& idle = *static_cast<WaylandIdle*>(data);
  const std::string_view name = interface;
  // The first seat is the user's; compositors here offer one.
  if (name == wl_seat_interface.name && idle.seat == nullptr) {
    idle.seat = static_cast<wl_seat*>(wl_registry_bind(registry, global, &wl_seat_interface, 1));
  } else if (name == ext_idle_notifier_v1_interface.name) {
    idle.notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, global, &ext_idle_notifier_v1_interface, 1));
  } else if (name == org_kde_kwin_idle_interface.name) {
    idle.kde_idle = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, global, &org_kde_kwin_idle_interface, 1));
  }
}

// The seat going away ends nothing here: its notification just stays quiet.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

WaylandIdle::~WaylandIdle() {
  if (display == nullptr) return;
  if (reading) wl_display_cancel_read(display);
  if (notification) ext_idle_notification_v1_destroy(notification);
  if (kde_timeout) org_kde_kwin_idle_timeout_release(kde_timeout);
  if (notifier) ext_idle_notifier_v1_destroy(notifier);
  // KDE's protocol has no request to let its global go: only the client's
  // side is freed.
  if (kde_idle) org_kde_kwin_idle_destroy(kde_idle);
  if (seat) wl_seat_destroy(seat);
  if (registry) wl_registry_destroy(registry);
  wl_display_flush(display);
  wl_display_disconnect(display);
}

// Whatever is already queued is handed out before the wait; then the read
// is prepared, so that no event can slip in between this dispatch and the
// poll.
Wait WaylandIdle::Prepare() {
  Wait wait;
  if (reading) wl_display_cancel_read(display);
  reading = false;
  if (broken) {
    wait.timeout_ms = 0;
    return wait;
  }
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) {
      broken = true;
      wait.timeout_ms = 0;
      return wait;
    }
  }
  reading = true;
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  if (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) broken = true;
    ready.events |= POLLOUT;
  }
  wait.fds.push_back(ready);
  // Notices dispatched above are handed out at once.
  if (!heard.empty() || broken) wait.timeout_ms = 0;
  return wait;
}

// The socket does not block: when nothing came, the read reads nothing.
bool WaylandIdle::Dispatch(std::vector<Event>& events) {
  if (reading) {
    reading = false;
    if (wl_display_read_events(display) < 0) broken = true;
  }
  if (!broken && wl_display_dispatch_pending(display) < 0) broken = true;
  events.insert(events.end(), heard.begin(), heard.end());
  heard.clear();
  return !broken;
}

// The notification on the seat; it counts the timeout from its making.
void WaylandIdle::Notify() {
  if (notifier != nullptr) {
    notification = ext_idle_notifier_v1_get_idle_notification(notifier, timeout_ms, seat);
    ext_idle_notification_v1_add_listener(notification, &kNotificationListener, this);
  } else {
    kde_timeout = org_kde_kwin_idle_get_idle_timeout(kde_idle, seat, timeout_ms);
    org_kde_kwin_idle_timeout_add_listener(kde_timeout, &kKdeTimeoutListener, this);
  }
}

// wlroots' compositors ignore input while an inhibitor holds (no resumed),
// and once it lets go say nothing more until the next input: a new
// notification counts the whole timeout again.
void WaylandIdle::Restart(std::vector<Event>& events) {
  if (notification != nullptr) ext_idle_notification_v1_destroy(notification);
  if (kde_timeout != nullptr) org_kde_kwin_idle_timeout_release(kde_timeout);
  notification = nullptr;
  kde_timeout = nullptr;
  heard.clear();
  Notify();
  events.push_back(Event::kActive);
}

}  // namespace

std::unique_ptr<Source> OpenWaylandIdle(Timeout timeout, std::string& missing) {
  wl_log_set_handler_client(Quiet);
  auto idle = std::make_unique<WaylandIdle>();
  idle->display = wl_display_connect(nullptr);
  if (idle->display == nullptr) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    missing = name != nullptr && *name != '\0'
                  ? std::string("no Wayland display (cannot reach WAYLAND_DISPLAY=") + name + ")"
                  : "no Wayland display (WAYLAND_DISPLAY is unset)";
    return nullptr;
  }
  idle->registry = wl_display_get_registry(idle->display);
  wl_registry_add_listener(idle->registry, &kRegistryListener, idle.get());
  if (wl_display_roundtrip(idle->display) < 0) {
    missing = "lost the Wayland display while asking for its idle notices";
    return nullptr;
  }
  if (idle->notifier == nullptr && idle->kde_idle == nullptr) {
    missing = "the compositor offers neither ext_idle_notifier_v1 nor org_kde_kwin_idle";
    return nullptr;
  }
  if (idle->seat == nullptr) {
    missing = "the compositor offers no seat to watch for input";
    return nullptr;
  }
  idle->timeout_ms = static_cast<std::uint32_t>(std::clamp<Timeout::rep>(
      timeout.count(), 1, std::numeric_limits<std::uint32_t>::max()));
  idle->Notify();
  return idle;
}

}  // namespace zimbrel::idle

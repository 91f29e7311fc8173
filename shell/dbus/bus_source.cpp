// BusSource: the connection's socket, the events and the timeout that sd-bus
// asks for, handed to the idle watch's poll; everything that came processed
// at once when it wakes.
//
// sd-bus rather than a bigger D-Bus library: it is small, has no main loop
// or worker thread of its own and is driven from its socket alone, so it
// fits the one poll that waits on all the sources, and it keeps the program
// within the 10 MB it may take while it waits for the session to go idle.
#include "shell/dbus/bus_source.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace zimbrel::dbus {

Bus OpenSessionBus(std::string& missing) {
  sd_bus* bus = nullptr;
  const int result = sd_bus_open_user(&bus);
  if (result < 0) {
    missing = std::string("no session bus (") + std::strerror(-result) + ")";
    return nullptr;
  }
  return Bus(bus);
}

std::string CallFailed(const char* service, const Error& error, int result) {
  if (sd_bus_error_has_names(&error.error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                             SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return std::string("nobody serves ") + service + " on the session bus";
  }
  const char* reason = error.error.message ? error.error.message : std::strerror(-result);
  return std::string(service) + ": " + reason;
}

idle::Wait BusSource::Prepare() {
  idle::Wait wait;
  const int fd = sd_bus_get_fd(bus());
  const int events = sd_bus_get_events(bus());
  // A closed connection, or events already here: Dispatch says so at once.
  if (fd < 0 || events < 0 || !sent_.empty() || ended_) {
    wait.timeout_ms = 0;
    if (fd >= 0 && events >= 0) wait.fds.push_back({fd, static_cast<short>(events), 0});
    return wait;
  }
  wait.fds.push_back({fd, static_cast<short>(events), 0});
  // sd-bus gives its next timeout (a call's reply overdue, or messages
  // already read and waiting) as a time on the monotonic clock.
  uint64_t until_us = UINT64_MAX;
  if (sd_bus_get_timeout(bus(), &until_us) >= 0 && until_us != UINT64_MAX) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    const uint64_t left_ms = until_us > now_us ? (until_us - now_us + 999) / 1000 : 0;
    wait.timeout_ms = static_cast<int>(std::min<uint64_t>(left_ms, INT_MAX));
  }
  return wait;
}

bool BusSource::Dispatch(std::vector<idle::Event>& events) {
  int result = 0;
  while ((result = sd_bus_process(bus(), nullptr)) > 0) {
  }
  if (result >= 0) result = sd_bus_flush(bus());
  events.insert(events.end(), sent_.begin(), sent_.end());
  sent_.clear();
  return result >= 0 && !ended_;
}

bool BusSource::EndWhenServiceLeaves(const char* service, std::string& missing) {
  // The bus itself says when a name loses its owner: a NameOwnerChanged
  // with no new owner.
  const std::string rule =
      std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                  "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
      service + "',arg2=''";
  const int result = sd_bus_add_match(
      bus(), nullptr, rule.c_str(),
      [](sd_bus_message*, void* source, sd_bus_error*) {
        static_cast<BusSource*>(source)->End();
        return 0;
      },
      this);
  if (result < 0) {
    missing = std::string("the session bus refused to watch ") + service + " (" +
              std::strerror(-result) + ")";
    return false;
  }
  return true;
}

}  // namespace zimbrel::dbus

// The screen-saver inhibition service that zimbrel serves where nobody else
// does: players ask it to keep the screen awake, each inhibition held by a
// cookie and by the caller that took it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "shell/dbus/bus_source.h"
#include "shell/idle/dbus_sources.h"

namespace zimbrel::dbus {
namespace {

constexpr char kService[] = "org.freedesktop.ScreenSaver";  // name and interface
constexpr char kServicePath[] = "/org/freedesktop/ScreenSaver";
// A player takes one inhibition or two; a caller that keeps taking them
// without end is refused before it can grow the program's memory.
constexpr std::size_t kInhibitionsPerCaller = 64;

class ScreenSaverService final : public BusSource {
 public:
  explicit ScreenSaverService(Bus bus) : BusSource(std::move(bus)) {}

  bool Start(std::string& missing) {
    // Every connection that leaves the bus, so that a caller's inhibitions
    // end with it; set before the name is taken, so that no caller can
    // leave unseen.
    int result = sd_bus_add_match(
        bus(), nullptr,
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''",
        OnNameLost, this);
    if (result >= 0) {
      result = sd_bus_add_object_vtable(bus(), nullptr, kServicePath, kService, kVTable, this);
    }
    if (result < 0) {
      missing = std::string("cannot serve ") + kService + " (" + std::strerror(-result) + ")";
      return false;
    }
    // Without queueing: whoever serves it already keeps it.
    result = sd_bus_request_name(bus(), kService, 0);
    if (result == -EEXIST) {
      missing = std::string(kService) + " is served by " + Owner();
      return false;
    }
    if (result < 0) {
      missing = std::string("cannot own ") + kService + " (" + std::strerror(-result) + ")";
      return false;
    }
    return true;
  }

 private:
  // The owner of the name: its program and its connection.
  std::string Owner() {
    sd_bus_creds* creds = nullptr;
    if (sd_bus_get_name_creds(bus(), kService,
                              SD_BUS_CREDS_UNIQUE_NAME | SD_BUS_CREDS_PID | SD_BUS_CREDS_COMM |
                                  SD_BUS_CREDS_AUGMENT,
                              &creds) < 0) {
      return "another program";
    }
    const char* unique_name = nullptr;
    const char* program = nullptr;
    std::string owner;
    if (sd_bus_creds_get_comm(creds, &program) >= 0 && program) owner = program;
    if (sd_bus_creds_get_unique_name(creds, &unique_name) >= 0 && unique_name) {
      owner += owner.empty() ? unique_name : std::string(" (") + unique_name + ")";
    }
    sd_bus_creds_unref(creds);
    return owner.empty() ? "another program" : owner;
  }

  static int OnInhibit(sd_bus_message* call, void* source, sd_bus_error* error) {
    auto* service = static_cast<ScreenSaverService*>(source);
    const char* application = nullptr;
    const char* reason = nullptr;
    int result = sd_bus_message_read(call, "ss", &application, &reason);
    if (result < 0) return result;
    const std::string caller = sd_bus_message_get_sender(call);
    if (std::count_if(service->inhibitions_.begin(), service->inhibitions_.end(),
                      [&caller](const auto& inhibition) { return inhibition.second == caller; }) >=
        static_cast<std::ptrdiff_t>(kInhibitionsPerCaller)) {
      return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                               "This caller holds %zu inhibitions already",
                               kInhibitionsPerCaller);
    }
    uint32_t cookie = service->last_cookie_;
    // Cookies are never 0, which some callers take for "none", and never
    // one still held.
    do {
      ++cookie;
    } while (cookie == 0 || service->inhibitions_.count(cookie) != 0);
    service->last_cookie_ = cookie;
    if (service->inhibitions_.empty()) service->Send(idle::Event::kInhibited);
    service->inhibitions_[cookie] = caller;
    return sd_bus_reply_method_return(call, "u", cookie);
  }

  static int OnUnInhibit(sd_bus_message* call, void* source, sd_bus_error* error) {
    auto* service = static_cast<ScreenSaverService*>(source);
    uint32_t cookie = 0;
    int result = sd_bus_message_read(call, "u", &cookie);
    if (result < 0) return result;
    const auto inhibition = service->inhibitions_.find(cookie);
    // Only the caller that took an inhibition ends it.
    if (inhibition == service->inhibitions_.end() ||
        inhibition->second != sd_bus_message_get_sender(call)) {
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                               "No inhibition %u of this caller", cookie);
    }
    service->inhibitions_.erase(inhibition);
    if (service->inhibitions_.empty()) service->Send(idle::Event::kReleased);
    return sd_bus_reply_method_return(call, "");
  }

  static int OnNameLost(sd_bus_message* signal, void* source, sd_bus_error*) {
    auto* service = static_cast<ScreenSaverService*>(source);
    const char* name = nullptr;
    if (sd_bus_message_read(signal, "s", &name) < 0 || name[0] != ':' ||
        service->inhibitions_.empty()) {
      return 0;
    }
    std::erase_if(service->inhibitions_,
                  [name](const auto& inhibition) { return inhibition.second == name; });
    if (service->inhibitions_.empty()) service->Send(idle::Event::kReleased);
    return 0;
  }

  static constexpr sd_bus_vtable kVTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ss", "u", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("UnInhibit", "u", "", OnUnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::map<uint32_t, std::string> inhibitions_;  // cookie: the caller's unique name
  uint32_t last_cookie_ = 0;
};

}  // namespace
}  // namespace zimbrel::dbus

namespace zimbrel::idle {

std::unique_ptr<Source> OpenScreenSaverService(std::string& missing) {
  dbus::Bus bus = dbus::OpenSessionBus(missing);
  if (!bus) return nullptr;
  auto service = std::make_unique<dbus::ScreenSaverService>(std::move(bus));
  if (!service->Start(missing)) return nullptr;
  return service;
}

}  // namespace zimbrel::idle

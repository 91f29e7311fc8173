// BusSource: an idle source that lives on one connection to the session bus,
// driven by the idle watch's poll like every other source. The connection,
// the error and the message of sd-bus, each owned by one object.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/idle/source.h"

namespace zimbrel::dbus {

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// What a failed call answered; freed with it.
struct Error {
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { sd_bus_error_free(&error); }
  sd_bus_error error = SD_BUS_ERROR_NULL;
};

// A connection of the caller's own to the session bus; nullptr, with the
// reason in `missing`, when there is none.
Bus OpenSessionBus(std::string& missing);

// Why a call to `service` failed, in a few words: that nobody serves it, or
// the service's own reason.
std::string CallFailed(const char* service, const Error& error, int result);

class BusSource : public idle::Source {
 public:
  idle::Wait Prepare() override;
  bool Dispatch(std::vector<idle::Event>& events) override;

 protected:
  explicit BusSource(Bus bus) : bus_(std::move(bus)) {}
  sd_bus* bus() const { return bus_.get(); }

  // From the callbacks that Dispatch runs (or from the opening): an event
  // for the idle watch, and the end of the session.
  void Send(idle::Event event) { sent_.push_back(event); }
  void End() { ended_ = true; }

  // Ends the source once `service` leaves the bus: the session it belongs to
  // is over. Set before the first call to it, so that no leaving goes unseen.
  bool EndWhenServiceLeaves(const char* service, std::string& missing);

 private:
  Bus bus_;
  std::vector<idle::Event> sent_;
  bool ended_ = false;
};

}  // namespace zimbrel::dbus

// Session buses in the tests: one pointed at for the code under test, and
// input the way a remote desktop gives it to mutter.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/desktop.h"

namespace zimbrel::testing {

// Points what opens the session bus from now on (in this process) at
// `address`, and back after.
class BusAddress {
 public:
  explicit BusAddress(const std::string& address) {
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) before_ = before;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~BusAddress() {
    if (before_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", before_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> before_;
};

inline bool HasOwner(sd_bus* bus, const char* name) {
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name) < 0) {
    return false;
  }
  int owned = 0;
  sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  return owned != 0;
}

// Input the way a remote desktop gives it to mutter: a session that lives as
// long as its connection.
class RemoteInput {
 public:
  explicit RemoteInput(const std::string& address) : bus_(Open(address)) {
    // mutter takes its names on the bus after its Wayland socket is there.
    if (!WaitUntil(
            [&] {
              return HasOwner(bus_.get(), kRemoteDesktop) &&
                     HasOwner(bus_.get(), "org.gnome.Mutter.IdleMonitor");
            },
            15s)) {
      return;
    }
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_.get(), kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                           kRemoteDesktop, "CreateSession", nullptr, &reply, "") < 0) {
      return;
    }
    const char* path = nullptr;
    sd_bus_message_read(reply, "o", &path);
    session_ = path ? path : "";
    sd_bus_message_unref(reply);
    started_ = sd_bus_call_method(bus_.get(), kRemoteDesktop, session_.c_str(), kSession, "Start",
                                  nullptr, nullptr, "") >= 0;
  }
  bool ok() const { return started_; }

  bool MovePointer() {
    return sd_bus_call_method(bus_.get(), kRemoteDesktop, session_.c_str(), kSession,
                              "NotifyPointerMotionRelative", nullptr, nullptr, "dd", 5.0,
                              5.0) >= 0;
  }

 private:
  static constexpr char kRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
  static constexpr char kSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
  static sd_bus* Open(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      return sd_bus_flush_close_unref(bus);
    }
    return bus;
  }
  struct Close {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  std::unique_ptr<sd_bus, Close> bus_;
  std::string session_;
  bool started_ = false;
};

}  // namespace zimbrel::testing

// GNOME's session inhibitors: whether anything inhibits idleness, asked of
// the session manager at the start and again each time an inhibitor comes or
// goes.
#include "shell/dbus/bus_source.h"
#include "shell/idle/dbus_sources.h"

namespace zimbrel::dbus {
namespace {

constexpr char kManager[] = "org.gnome.SessionManager";  // name and interface
constexpr char kManagerPath[] = "/org/gnome/SessionManager";
// The flag of IsInhibited for "the session may not be marked idle"; players
// take it, and it is what keeps the screen awake.
constexpr uint32_t kInhibitIdle = 8;

class GnomeInhibitors final : public BusSource {
 public:
  explicit GnomeInhibitors(Bus bus) : BusSource(std::move(bus)) {}

  bool Start(std::string& missing) {
    if (!EndWhenServiceLeaves(kManager, missing)) return false;
    // The signals name the inhibitor, not its flags: each one is a reason
    // to ask again.
    for (const char* member : {"InhibitorAdded", "InhibitorRemoved"}) {
      const int result = sd_bus_match_signal(bus(), nullptr, kManager, kManagerPath, kManager,
                                             member, OnInhibitorsChanged, this);
      if (result < 0) {
        missing = CallFailed(kManager, Error(), result);
        return false;
      }
    }
    Error error;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(bus(), kManager, kManagerPath, kManager,
                                          "IsInhibited", &error.error, &reply, "u", kInhibitIdle);
    if (result < 0) {
      missing = CallFailed(kManager, error, result);
      return false;
    }
    const Message answer(reply);
    Answered(reply);
    return true;
  }

 private:
  static int OnInhibitorsChanged(sd_bus_message*, void* source, sd_bus_error*) {
    auto* inhibitors = static_cast<GnomeInhibitors*>(source);
    // The answers come in the order asked, so the last one is the state.
    const int result = sd_bus_call_method_async(
        inhibitors->bus(), nullptr, kManager, kManagerPath, kManager, "IsInhibited",
        [](sd_bus_message* reply, void* source, sd_bus_error*) {
          static_cast<GnomeInhibitors*>(source)->Answered(reply);
          return 0;
        },
        inhibitors, "u", kInhibitIdle);
    if (result < 0) inhibitors->End();
    return 0;
  }

  void Answered(sd_bus_message* reply) {
    int inhibited = 0;
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "b", &inhibited) <= 0) {
      return;
    }
    if ((inhibited != 0) == inhibited_) return;
    inhibited_ = inhibited != 0;
    Send(inhibited_ ? idle::Event::kInhibited : idle::Event::kReleased);
  }

  bool inhibited_ = false;
};

}  // namespace
}  // namespace zimbrel::dbus

namespace zimbrel::idle {

std::unique_ptr<Source> OpenGnomeInhibitors(std::string& missing) {
  dbus::Bus bus = dbus::OpenSessionBus(missing);
  if (!bus) return nullptr;
  auto inhibitors = std::make_unique<dbus::GnomeInhibitors>(std::move(bus));
  if (!inhibitors->Start(missing)) return nullptr;
  return inhibitors;
}

}  // namespace zimbrel::idle

// The idle signal, by session: a Wayland compositor's own notices (wlroots
// compositors, KWin), else GNOME's idle monitor on the session bus (mutter
// has no Wayland idle protocol; GNOME on X11 is served the same way), else
// on X11 the server's screen-saver extension. Beside it, what holds the
// screen awake: the compositor applies players' idle inhibitors to its own
// notices, the X11 source follows suspensions of the server's saver, and
// on the bus GNOME's session inhibitors and org.freedesktop.ScreenSaver,
// served here where nobody else serves it.
#include "shell/idle/sessions.h"

#include <cstdlib>

#include "shell/idle/dbus_sources.h"
#include "shell/idle/wayland_source.h"
#include "shell/idle/x11_source.h"
#include "shell/window_backend.h"

namespace zimbrel::idle {

std::vector<std::unique_ptr<Source>> OpenSessionSources(Timeout timeout, std::string& error) {
  std::vector<std::unique_ptr<Source>> sources;
  std::string own_missing;
  std::string gnome_missing;
  std::unique_ptr<Source> signal;
  if (window_system::WaylandSocketExists()) {
    signal = OpenWaylandIdle(timeout, own_missing);
    if (signal == nullptr) signal = OpenGnomeIdleMonitor(timeout, gnome_missing);
  } else if (const char* x = std::getenv("DISPLAY"); x != nullptr && *x != '\0') {
    signal = OpenGnomeIdleMonitor(timeout, gnome_missing);
    if (signal == nullptr) signal = OpenX11Idle(timeout, own_missing);
  } else {
    error = "no display found (DISPLAY and WAYLAND_DISPLAY are unset)";
    return sources;
  }
  if (signal == nullptr) {
    error = "no idle signal in this session: " + own_missing + ", and " + gnome_missing;
    return sources;
  }
  sources.push_back(std::move(signal));
  // Neither is needed: a session without them has nothing to inhibit
  // through them.
  std::string not_there;
  if (auto inhibitors = OpenGnomeInhibitors(not_there)) sources.push_back(std::move(inhibitors));
  if (auto service = OpenScreenSaverService(not_there)) sources.push_back(std::move(service));
  return sources;
}

}  // namespace zimbrel::idle

// Which layer serves a display on Linux: Wayland natively where its socket
// is there, X11 otherwise; X11 for the windows screen savers give, Wayland
// for the overlays.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "shell/window_backend.h"
#include "shell/window_system.h"

namespace zimbrel::window_system {

// Whether WAYLAND_DISPLAY names a socket that exists: an absolute path, or a
// name in XDG_RUNTIME_DIR. A session may keep the variable from a compositor
// that has gone; then X11 is tried, as the user would expect of a program
// started from an X terminal.
bool WaylandSocketExists() {
  if (const char* socket = std::getenv("WAYLAND_SOCKET"); socket && *socket) return true;
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  std::string path = name;
  if (path[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    path = std::string(runtime) + "/" + path;
  }
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::unique_ptr<Display> OpenOwnWindow(std::string& error, Failure& failure) {
  if (WaylandSocketExists()) {
    return OpenWaylandDisplay(WaylandRole::kOwnWindow, error, failure);
  }
  if (!Variable("DISPLAY").empty()) {
    std::unique_ptr<Display> display = OpenX11OwnWindow(error, failure);
    if (display == nullptr && failure == Failure::kNoDisplay) {
      error = "no display found (cannot reach ";
      if (!Variable("WAYLAND_DISPLAY").empty()) {
        error += "WAYLAND_DISPLAY=" + Variable("WAYLAND_DISPLAY") + " or ";
      }
      error += "DISPLAY=" + Variable("DISPLAY") + ")";
    }
    return display;
  }
  failure = Failure::kNoDisplay;
  if (Variable("WAYLAND_DISPLAY").empty()) {
    error = "no display found (DISPLAY and WAYLAND_DISPLAY are unset)";
  } else {
    error = "no display found (cannot reach WAYLAND_DISPLAY=" + Variable("WAYLAND_DISPLAY") +
            ", and DISPLAY is unset)";
  }
  return nullptr;
}

std::unique_ptr<Display> OpenGivenWindow(unsigned long id, std::string& error,
                                         Failure& failure) {
  return OpenX11GivenWindow(id, error, failure);
}

std::unique_ptr<Display> OpenOverlays(std::string& error, Failure& failure) {
  return OpenWaylandDisplay(WaylandRole::kOverlays, error, failure);
}

std::unique_ptr<Display> OpenSaverSurfaces(std::string& error, Failure& failure) {
  if (WaylandSocketExists()) return OpenWaylandDisplay(WaylandRole::kSavers, error, failure);
  return OpenX11Savers(error, failure);
}

}  // namespace zimbrel::window_system

// window_system.h over whichever layer serves the display: which one is the
// program's choice, made here.
#include "shell/window_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "shell/window_backend.h"

namespace zimbrel::window_system {
namespace {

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

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

Display* OpenOwnWindow(std::string& error, Failure& failure) {
  if (WaylandSocketExists()) {
    return OpenWaylandDisplay(WaylandRole::kOwnWindow, error, failure).release();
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
    return display.release();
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

Display* OpenGivenWindow(unsigned long id, std::string& error, Failure& failure) {
  return OpenX11GivenWindow(id, error, failure).release();
}

Display* OpenOverlays(std::string& error, Failure& failure) {
  return OpenWaylandDisplay(WaylandRole::kOverlays, error, failure).release();
}

bool ShowSurfaces(Display* display, std::string& error) { return display->Show(error); }

void CloseDisplay(Display* display) { delete display; }

std::vector<SurfaceId> Surfaces(Display* display) { return display->Surfaces(); }

Size SurfaceSize(Display* display, SurfaceId surface) {
  return display->SurfaceSize(surface);
}

int RefreshIntervalMs(Display* display) { return display->RefreshIntervalMs(); }

std::string LostReason(Display* display) { return display->LostReason(); }

bool NextMessage(Display* display, int timeout_ms, Message& message) {
  return display->NextMessage(timeout_ms, message);
}

void PostMessage(Display* display, Message message) { display->queue.Post(message); }

void CopyToSurface(Display* display, SurfaceId surface, const FrameBuffer& frame,
                   Rect region) {
  region.right = std::min(region.right, frame.Width());
  region.bottom = std::min(region.bottom, frame.Height());
  if (region.Empty()) return;
  display->Copy(surface, frame, region);
}

void PresentSurface(Display* display, SurfaceId surface) { display->Present(surface); }

static_assert(std::endian::native == std::endian::little,
              "the 32-bit pixel layout below assumes a little-endian machine");

void ConvertToXrgb(const FrameBuffer& frame, Rect region, std::uint8_t* to,
                   std::ptrdiff_t pitch) {
  const int width = region.right - region.left;
  for (int y = region.top; y < region.bottom; ++y, to += pitch) {
    const std::uint8_t* from = frame.Rows()[y] + 3 * region.left;
    auto* pixel = reinterpret_cast<std::uint32_t*>(to);
    for (int x = 0; x < width; ++x, from += 3) {
      pixel[x] = std::uint32_t{from[0]} | std::uint32_t{from[1]} << 8 |
                 std::uint32_t{from[2]} << 16;
    }
  }
}

}  // namespace zimbrel::window_system

// The ways the picture is shown, behind window_system.h: X11 windows through
// Xlib and Wayland surfaces through libwayland (shell/x11, shell/wayland),
// each waking on a pipe for posted messages (shell/posix); Windows windows
// through user32 and gdi32 (shell/win32). No library's header is included
// here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/window_system.h"

namespace zimbrel::window_system {

// The program's own window on an X display.
std::unique_ptr<Display> OpenX11OwnWindow(std::string& error, Failure& failure);
// A window an X screen saver gives, or the root window when `id` is 0.
std::unique_ptr<Display> OpenX11GivenWindow(unsigned long id, std::string& error,
                                            Failure& failure);
// The screen saver's windows: one above everything on each monitor, taking
// the keyboard and the pointer; any key, button or move ends them.
std::unique_ptr<Display> OpenX11Savers(std::string& error, Failure& failure);
// On a Wayland display: the program's own full-screen window, an overlay on
// every output, or a saver's surface on every output: the overlay where the
// compositor has a layer shell, else a window made full screen on that
// output (GNOME's mutter has no layer shell).
enum class WaylandRole { kOwnWindow, kOverlays, kSavers };
std::unique_ptr<Display> OpenWaylandDisplay(WaylandRole role, std::string& error,
                                            Failure& failure);

// Whether WAYLAND_DISPLAY (or WAYLAND_SOCKET) leads to a compositor's
// socket.
bool WaylandSocketExists();

// Converts `region` of the picture to 32-bit pixels, blue in the lowest
// byte, red above green, the top byte 0: the layout of X11's usual 24-bit
// visuals and of Wayland's XRGB8888 on a little-endian machine. `to`
// addresses the region's top-left pixel, rows `pitch` bytes apart.
void ConvertToXrgb(const FrameBuffer& frame, Rect region, std::uint8_t* to,
                   std::ptrdiff_t pitch);

}  // namespace zimbrel::window_system

// The two ways the picture is shown, behind window_system.h: the program's
// own window through SDL, and a window that a screen saver gives, through
// Xlib. Neither header of those libraries is included here.
#pragma once

#include <memory>
#include <string>

#include "shell/window_system.h"

namespace zimbrel::window_system {

struct Window {
  virtual ~Window() = default;
  virtual bool Show(std::string& error) = 0;
  virtual Size PixelSize() = 0;
  virtual int RefreshIntervalMs() = 0;
  virtual bool NextMessage(int timeout_ms, Message& message) = 0;
  virtual void Post(MessageType type) = 0;
  virtual void Copy(const FrameBuffer& frame, Rect region) = 0;
  virtual void Present() = 0;
};

std::unique_ptr<Window> OpenSdlWindow(std::string& error, Failure& failure);
std::unique_ptr<Window> OpenX11Window(unsigned long id, std::string& error,
                                      Failure& failure);

// Converts `region` of the picture to 32-bit pixels, blue in the lowest
// byte, red above green, the top byte 0: the layout of X11's and SDL's usual
// 24-bit-depth visuals on a little-endian machine. `to` addresses the
// region's top-left pixel, rows `pitch` bytes apart.
void ConvertToXrgb(const FrameBuffer& frame, Rect region, std::uint8_t* to,
                   std::ptrdiff_t pitch);

}  // namespace zimbrel::window_system

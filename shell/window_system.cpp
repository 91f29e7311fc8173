// window_system.h over whichever backend gave the window.
#include "shell/window_system.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "shell/window_backend.h"

namespace zimbrel::window_system {

Window* OpenDisplayWindow(std::string& error, Failure& failure) {
  return OpenSdlWindow(error, failure).release();
}

Window* OpenGivenWindow(unsigned long id, std::string& error, Failure& failure) {
  return OpenX11Window(id, error, failure).release();
}

bool ShowWindow(Window* window, std::string& error) { return window->Show(error); }

void CloseWindow(Window* window) { delete window; }

Size WindowSize(Window* window) { return window->PixelSize(); }

int RefreshIntervalMs(Window* window) { return window->RefreshIntervalMs(); }

bool NextMessage(Window* window, int timeout_ms, Message& message) {
  return window->NextMessage(timeout_ms, message);
}

void PostMessage(Window* window, MessageType type) { window->Post(type); }

void CopyToWindow(Window* window, const FrameBuffer& frame, Rect region) {
  region.right = std::min(region.right, frame.Width());
  region.bottom = std::min(region.bottom, frame.Height());
  if (region.Empty()) return;
  window->Copy(frame, region);
}

void PresentWindow(Window* window) { window->Present(); }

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

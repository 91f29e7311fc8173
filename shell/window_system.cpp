// The part of a display that is the same on every window system.
#include "shell/window_system.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "shell/window_backend.h"

namespace zimbrel::window_system {

void Display::CopyToSurface(SurfaceId surface, const FrameBuffer& frame, Rect region) {
  // Only the right and bottom edges are clipped to the picture; a region that ends up empty copies
  // nothing, so Copy never sees one.
  region.right = std::min(region.right, frame.Width());
  region.bottom = std::min(region.bottom, frame.Height());
  if (region.Empty()) return;
  Copy(surface, frame, region);
}

static_assert(std::endian::native == std::endian::little,
              "the 32-bit pixel layout below assumes a little-endian machine");

// Each 3-byte pixel becomes one 32-bit word, first byte lowest and top byte zero: bytes 0x10,
// 0x20, 0x30 give 0x00302010.
void ConvertToXrgb(const FrameBuffer& frame, Rect region, std::uint8_t* to,
                   std::ptrdiff_t pitch) {
  const int width = region.right - region.left;
  // The destination advances by `pitch` bytes per row, so rows may be padded.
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

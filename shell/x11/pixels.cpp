// X11Pixels: the figure's black, white and red as pixels of any visual the
// program is given or chooses.
#include "shell/x11/pixels.h"

#include <X11/Xutil.h>

#include <bit>
#include <cstring>

#include "shell/window_backend.h"

namespace zimbrel::window_system {
namespace {

constexpr std::uint32_t Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue;
}

constexpr std::array<std::uint32_t, 3> kFigureColours = {
    Rgb(0, 0, 0), Rgb(kWhite.red, kWhite.green, kWhite.blue),
    Rgb(kRed.red, kRed.green, kRed.blue)};

// A byte's share of full intensity in a field of `mask`, to the nearest step.
std::uint32_t Scaled(std::uint8_t value, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long top = mask >> shift;
  return static_cast<std::uint32_t>(((value * top + 127) / 255) << shift);
}

}  // namespace

bool X11Pixels::Choose(::Display* display, Visual* visual, int depth, Colormap colormap,
                       std::string& error) {
  Release();
  display_ = display;
  colormap_ = colormap;
  true_colour_ = visual->c_class == TrueColor;
  if (true_colour_) {
    const unsigned long masks[3] = {visual->blue_mask, visual->green_mask,
                                    visual->red_mask};
    for (int c = 0; c < 3; ++c) {
      // A channel of less than one bit cannot tell red from black or white.
      if (masks[c] == 0) {
        error = "the window's visual (TrueColor, depth " + std::to_string(depth) +
                ") has no bits for one of red, green and blue";
        return false;
      }
      for (int value = 0; value < 256; ++value) {
        channel_[c][value] = Scaled(static_cast<std::uint8_t>(value), masks[c]);
      }
    }
    return true;
  }
  return AllocateFigureColours(error);
}

// Every other class looks its pixels up in the colormap: the three colours
// are allocated there (read-only cells, shared with any other client that
// asks for the same), and must come out exactly, or a grey scale or a full
// palette would show a wrong figure.
bool X11Pixels::AllocateFigureColours(std::string& error) {
  for (const std::uint32_t rgb : kFigureColours) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
    colour.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display_, colormap_, &colour)) {
      error = "cannot allocate the figure's colours in the window's colormap (it is full)";
      return false;
    }
    palette_[allocated_++] = {rgb, colour.pixel};
    if (Rgb(colour.red >> 8, colour.green >> 8, colour.blue >> 8) != rgb) {
      error = "the window's colormap cannot show the figure's colours (red came out as "
              "another colour)";
      return false;
    }
  }
  return true;
}

void X11Pixels::Release() {
  if (allocated_ > 0) {
    unsigned long pixels[3];
    for (int i = 0; i < allocated_; ++i) pixels[i] = palette_[i].pixel;
    XFreeColors(display_, colormap_, pixels, allocated_, 0);
  }
  allocated_ = 0;
}

unsigned long X11Pixels::PaletteIndex(const std::uint8_t* bgr) const {
  const std::uint32_t rgb = Rgb(bgr[2], bgr[1], bgr[0]);
  for (const Entry& entry : palette_) {
    if (entry.rgb == rgb) return entry.pixel;
  }
  return palette_[0].pixel;  // the figure has no other colour
}

void X11Pixels::Store(XImage* image, const FrameBuffer& frame, Rect region) const {
  const std::ptrdiff_t pitch = image->bytes_per_line;
  auto* row = reinterpret_cast<std::uint8_t*>(image->data) + region.top * pitch;
  const bool native_order = image->byte_order == LSBFirst;
  if (true_colour_ && image->bits_per_pixel == 32 && native_order &&
      image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
      image->blue_mask == 0xff) {
    ConvertToXrgb(frame, region, row + 4 * region.left, pitch);
    return;
  }
  for (int y = region.top; y < region.bottom; ++y, row += pitch) {
    const std::uint8_t* from = frame.Rows()[y] + 3 * region.left;
    for (int x = region.left; x < region.right; ++x, from += 3) {
      const unsigned long pixel =
          true_colour_ ? channel_[0][from[0]] | channel_[1][from[1]] | channel_[2][from[2]]
                       : PaletteIndex(from);
      if (native_order && image->bits_per_pixel == 32) {
        const auto value = static_cast<std::uint32_t>(pixel);
        std::memcpy(row + 4 * x, &value, 4);
      } else if (native_order && image->bits_per_pixel == 16) {
        const auto value = static_cast<std::uint16_t>(pixel);
        std::memcpy(row + 2 * x, &value, 2);
      } else if (image->bits_per_pixel == 8) {
        row[x] = static_cast<std::uint8_t>(pixel);
      } else {
        XPutPixel(image, x, y, pixel);
      }
    }
  }
}

}  // namespace zimbrel::window_system

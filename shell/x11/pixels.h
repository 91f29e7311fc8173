// How the picture's colours become the pixels of one X visual: scaled into
// the masks of a TrueColor visual, or allocated in the colormap of any
// other (a palette, DirectColor). Only the X11 layer includes this.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <string>

#include "figure/frame_buffer.h"

namespace zimbrel::window_system {

class X11Pixels {
 public:
  // Checks that pixels of `visual` at `depth` in `colormap` can show the
  // figure's colours exactly, allocating them where the visual has a
  // palette. False with the reason in `error` when they cannot be had.
  bool Choose(::Display* display, Visual* visual, int depth, Colormap colormap,
              std::string& error);
  // Gives back the colours allocated.
  void Release();

  // Converts `region` of the picture into the same place of `image`, which
  // has the visual's depth and ZPixmap format.
  void Store(XImage* image, const FrameBuffer& frame, Rect region) const;

 private:
  bool AllocateFigureColours(std::string& error);
  unsigned long PaletteIndex(const std::uint8_t* bgr) const;

  ::Display* display_ = nullptr;
  Colormap colormap_ = 0;
  bool true_colour_ = false;
  // TrueColor: each byte of a colour scaled to its mask and shifted there.
  std::array<std::array<std::uint32_t, 256>, 3> channel_{};  // blue, green, red
  // A palette: the figure's colours and the pixels allocated for them.
  struct Entry {
    std::uint32_t rgb;
    unsigned long pixel;
  };
  std::array<Entry, 3> palette_{};
  int allocated_ = 0;
};

}  // namespace zimbrel::window_system

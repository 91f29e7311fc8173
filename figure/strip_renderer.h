// The finished figure a strip of rows at a time: a still of any size is
// rendered and written through one small frame, instead of a frame of the
// whole picture, which at the largest sizes would not fit in memory.
#pragma once

#include <cstddef>

#include "figure/cell_pass.h"
#include "figure/frame_buffer.h"
#include "figure/ring.h"

namespace zimbrel {

class StripRenderer {
 public:
  // The figure for a screen of width x height; its tables are worked out
  // here, once for all the strips.
  StripRenderer(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Renders screen rows [first_row, first_row + strip.Height()) of the
  // finished figure into `strip`, which is Width() wide and whose previous
  // contents do not matter: the same pixels as FigureWorker leaves in a
  // whole frame. Rows past the bottom of the screen are left black.
  void Render(FrameBuffer& strip, int first_row) const;

 private:
  int width_;
  int height_;
  Figure figure_;
  CellPass pass_;
};

// How many rows a strip of the given width should have to use about
// `budget` bytes: at least 1, and never more than `height`.
int StripRows(int width, int height, std::size_t budget);

}  // namespace zimbrel

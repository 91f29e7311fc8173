// The fast cell pass: the literal pass's picture, pixel for pixel, at the
// cost of a few multiply-adds per column and one store per painted pixel.
#pragma once

#include <chrono>
#include <stop_token>

#include "figure/column_classifier.h"
#include "figure/frame_buffer.h"
#include "figure/ring.h"

namespace zimbrel {

struct CellPassOptions {
  // The screen row that is the frame's row 0: a frame of the screen's width
  // and fewer rows holds a strip of the picture.
  int first_row = 0;
  // Spread the storing of the disc's columns over this time (see
  // SweepClock); zero stores them as fast as they are worked out.
  std::chrono::nanoseconds sweep{0};
  // When set, receives what went to the literal rule.
  CellPassCounts* counts = nullptr;
};

// The pass for one figure, its tables worked out once and then used for any
// number of frames or strips of it.
class CellPass {
 public:
  explicit CellPass(const Figure& figure) : classifier_(figure) {}

  // Paints exactly the pixels that ShadeCellsLiteral paints, in the rows the
  // frame holds. Columns are worked out one by one from the left and stored
  // 64 at a time, or fewer when a sweep says the next column is not yet due,
  // and then the pass waits for it without holding the frame's mutex. A stop
  // request is honoured between two such bands and during a wait, and then
  // it returns false.
  bool Shade(FrameBuffer& frame, std::stop_token stop = {},
             const CellPassOptions& options = {}) const;

 private:
  ColumnClassifier classifier_;
};

// CellPass(figure).Shade on a whole frame.
bool ShadeCells(FrameBuffer& frame, const Figure& figure,
                std::stop_token stop = {}, CellPassCounts* counts = nullptr);

}  // namespace zimbrel

// StripRenderer: the set-up and the pass of FigureWorker, in the same order,
// each clipped to the strip.
#include "figure/strip_renderer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zimbrel {

StripRenderer::StripRenderer(int width, int height)
    : width_(width),
      height_(height),
      figure_(MakeFigure(width, height)),
      pass_(figure_) {}

void StripRenderer::Render(FrameBuffer& strip, int first_row) const {
  {
    std::lock_guard lock(strip.Mutex());
    strip.Clear();
    // Later steps paint over earlier ones (the cells over a mark that rounds
    // to a pixel inside the disc), so the order is the worker's.
    DrawMarks(strip, figure_, first_row);
    DrawOutline(strip, figure_, first_row);
  }
  pass_.Shade(strip, {}, {.first_row = first_row});
  // The outline of an odd-sized screen reaches a row past its bottom, which
  // a whole frame clips and a last strip that runs over must too.
  std::lock_guard lock(strip.Mutex());
  const int rows = std::clamp(height_ - first_row, 0, strip.Height());
  for (int y = rows; y < strip.Height(); ++y) {
    std::memset(strip.Rows()[y], 0, strip.Stride());
  }
}

int StripRows(int width, int height, std::size_t budget) {
  const std::size_t row_bytes = 3 * static_cast<std::size_t>(std::max(width, 1));
  const std::size_t rows = std::max<std::size_t>(budget / row_bytes, 1);
  return static_cast<int>(std::min<std::size_t>(rows, std::max(height, 1)));
}

}  // namespace zimbrel

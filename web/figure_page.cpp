// The page's entry points into the figure library, called by the worker
// script: the set-up (the marks and the outline) and then the finished
// figure of one drawing, each as the canvas's RGBA pixels, and the columns
// the disc spans, by which the worker script paces the cells' sweep.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "figure/cell_pass.h"
#include "figure/column_classifier.h"
#include "figure/frame_buffer.h"
#include "figure/ring.h"

namespace zimbrel {
namespace {

// The one drawing of this worker: a new size starts a new one.
struct PageDrawing {
  std::unique_ptr<FrameBuffer> frame;
  std::optional<Figure> figure;
  std::vector<std::uint8_t> rgba;
  int disc_left = 0;
  int disc_right = -1;
};

PageDrawing drawing;

// A canvas's pixels are red, green, blue and alpha bytes, rows packed.
const std::uint8_t* ToRgba(const FrameBuffer& frame,
                           std::vector<std::uint8_t>& rgba) {
  const int width = frame.Width();
  rgba.resize(4 * static_cast<std::size_t>(width) * frame.Height());
  std::uint8_t* out = rgba.data();
  for (int y = 0; y < frame.Height(); ++y) {
    const std::uint8_t* row = frame.Rows()[y];
    for (int x = 0; x < width; ++x, row += 3, out += 4) {
      out[0] = row[2];
      out[1] = row[1];
      out[2] = row[0];
      out[3] = 255;
    }
  }
  return rgba.data();
}

}  // namespace
}  // namespace zimbrel

extern "C" {

// A black frame of width x height with the marks and the outline: the
// worker's set-up. Returns its RGBA pixels, which stay valid until the next
// call.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* ZimbrelSetUp(int width, int height) {
  using namespace zimbrel;
  drawing.rgba = {};
  drawing.frame = std::make_unique<FrameBuffer>(width, height);
  drawing.figure = SetUpFigure(*drawing.frame);
  // The columns with a pixel inside the circle: a sweep shares its time
  // among them, as the desktop's pass does.
  const ColumnClassifier classifier(*drawing.figure);
  drawing.disc_left = width;
  drawing.disc_right = -1;
  for (int x = 0; x < width; ++x) {
    if (classifier.InsideRows(x, 0, height).Empty()) continue;
    if (drawing.disc_left == width) drawing.disc_left = x;
    drawing.disc_right = x;
  }
  return ToRgba(*drawing.frame, drawing.rgba);
}

// The cells shaded over the set-up: the finished figure, as RGBA pixels that
// stay valid until the next call.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* ZimbrelShade() {
  using namespace zimbrel;
  CellPass(*drawing.figure).Shade(*drawing.frame);
  const std::uint8_t* pixels = ToRgba(*drawing.frame, drawing.rgba);
  drawing.frame.reset();
  return pixels;
}

EMSCRIPTEN_KEEPALIVE int ZimbrelDiscLeft() { return zimbrel::drawing.disc_left; }
EMSCRIPTEN_KEEPALIVE int ZimbrelDiscRight() { return zimbrel::drawing.disc_right; }

}  // extern "C"

// The page's entry points into the figure library, called by the worker
// script: the set-up (the marks and the outline) and the finished figure of
// one drawing, its pixels as the canvas takes them, and the columns the disc
// spans, by which the worker script paces the cells' sweep.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

}  // namespace
}  // namespace zimbrel

extern "C" {

// A black frame of width x height with the marks and the outline: the
// worker's set-up.
EMSCRIPTEN_KEEPALIVE void ZimbrelSetUp(int width, int height) {
  using namespace zimbrel;
  drawing.frame = std::make_unique<FrameBuffer>(width, height);
  drawing.figure = SetUpFigure(*drawing.frame);
}

// The first and last columns with a pixel inside the circle, which a sweep
// shares its time among, as the desktop's pass does; asked for only when
// there is a sweep.
EMSCRIPTEN_KEEPALIVE int ZimbrelDiscLeft() {
  using namespace zimbrel;
  const ColumnClassifier classifier(*drawing.figure);
  const int width = drawing.frame->Width();
  drawing.disc_left = width;
  drawing.disc_right = -1;
  for (int x = 0; x < width; ++x) {
    if (classifier.InsideRows(x, 0, drawing.frame->Height()).Empty()) continue;
    if (drawing.disc_left == width) drawing.disc_left = x;
    drawing.disc_right = x;
  }
  return drawing.disc_left;
}

// After ZimbrelDiscLeft.
EMSCRIPTEN_KEEPALIVE int ZimbrelDiscRight() { return zimbrel::drawing.disc_right; }

// The cells shaded over the set-up: the finished figure.
EMSCRIPTEN_KEEPALIVE void ZimbrelShade() {
  using namespace zimbrel;
  CellPass(*drawing.figure).Shade(*drawing.frame);
}

// The picture the canvas takes, its pixels red, green, blue and alpha
// bytes, rows packed, filled in by ZimbrelRgbaRow. Valid until the next
// call.
EMSCRIPTEN_KEEPALIVE std::uint8_t* ZimbrelRgba() {
  using namespace zimbrel;
  drawing.rgba.resize(4 * static_cast<std::size_t>(drawing.frame->Width()) *
                      drawing.frame->Height());
  return drawing.rgba.data();
}

// Row y of the frame into ZimbrelRgba's picture. The worker script calls it
// row by row rather than once for the frame: the browser optimises a
// WebAssembly function between two calls, never during one, so all but the
// first rows run optimised.
EMSCRIPTEN_KEEPALIVE void ZimbrelRgbaRow(int y) {
  using namespace zimbrel;
  const int width = drawing.frame->Width();
  const std::uint8_t* pixel = drawing.frame->Rows()[y];
  std::uint8_t* out = drawing.rgba.data() + 4 * static_cast<std::size_t>(width) * y;
  // WebAssembly is little-endian: red is a word's low byte.
  for (int x = 0; x < width; ++x, pixel += 3, out += 4) {
    const std::uint32_t word =
        0xFF000000u | pixel[0] << 16 | pixel[1] << 8 | pixel[2];
    std::memcpy(out, &word, 4);
  }
}

}  // extern "C"

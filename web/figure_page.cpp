// The page's entry points into the figure library, called by the worker
// script: the set-up (the marks and the outline) and the finished figure of
// one drawing, its pixels as the canvas takes them, the columns they may
// differ from black in, and the columns the disc spans, by which the worker
// script paces the cells' sweep.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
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
  int rgba_left = 0;
  int rgba_width = 0;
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

// The columns outside which the frame stays black, [left, right): the
// circle's, and two more each side, as the outline and the marks round to
// the nearest pixel. The worker script sends the page these alone.
EMSCRIPTEN_KEEPALIVE int ZimbrelDrawnLeft() {
  using namespace zimbrel;
  const Figure& figure = *drawing.figure;
  const long double left = std::floor(figure.centre_x - std::fabs(figure.radius)) - 2;
  return static_cast<int>(std::clamp<long double>(left, 0, drawing.frame->Width()));
}

EMSCRIPTEN_KEEPALIVE int ZimbrelDrawnRight() {
  using namespace zimbrel;
  const Figure& figure = *drawing.figure;
  const long double right = std::ceil(figure.centre_x + std::fabs(figure.radius)) + 3;
  return static_cast<int>(std::clamp<long double>(right, 0, drawing.frame->Width()));
}

// Columns [left, right) of the frame as the canvas takes them, red, green,
// blue and alpha bytes, rows packed, filled in by ZimbrelRgbaRow. Valid
// until the next call.
EMSCRIPTEN_KEEPALIVE std::uint8_t* ZimbrelRgba(int left, int right) {
  using namespace zimbrel;
  drawing.rgba_left = left;
  drawing.rgba_width = right - left;
  drawing.rgba.resize(4 * static_cast<std::size_t>(drawing.rgba_width) *
                      drawing.frame->Height());
  return drawing.rgba.data();
}

// Row y into ZimbrelRgba's picture. The worker script calls it row by row
// rather than once for the frame: the browser optimises a WebAssembly
// function between two calls, never during one, so all but the first rows
// run optimised.
EMSCRIPTEN_KEEPALIVE void ZimbrelRgbaRow(int y) {
  using namespace zimbrel;
  const int width = drawing.rgba_width;
  const std::uint8_t* pixel = drawing.frame->Rows()[y] + 3 * drawing.rgba_left;
  std::uint8_t* out = drawing.rgba.data() + 4 * static_cast<std::size_t>(width) * y;
  // WebAssembly is little-endian: red is a word's low byte.
  for (int x = 0; x < width; ++x, pixel += 3, out += 4) {
    const std::uint32_t word =
        0xFF000000u | pixel[0] << 16 | pixel[1] << 8 | pixel[2];
    std::memcpy(out, &word, 4);
  }
}

}  // extern "C"

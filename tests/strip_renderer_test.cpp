// Rendering the finished figure a strip of rows at a time.
#include "figure/strip_renderer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "figure/worker.h"
#include "tests/figure_fixtures.h"

namespace zimbrel {
namespace {

// Renders the picture through one strip of `strip_rows` rows, reused from
// strip to strip (starting out filled with rubbish), and compares every row
// with the whole frame. Rows a last strip holds past the screen's bottom
// must be black.
void ExpectStripsMatchTheWholeFrame(int width, int height, int strip_rows) {
  FrameBuffer whole(width, height);
  FigureWorker(whole, {}, [] {});
  const StripRenderer renderer(width, height);
  FrameBuffer strip(width, strip_rows);
  for (int y = 0; y < strip_rows; ++y) std::memset(strip.Rows()[y], 0x5A, strip.Stride());
  const std::size_t row_bytes = 3 * static_cast<std::size_t>(width);
  const std::vector<std::uint8_t> black(row_bytes, 0);
  int differing = 0;
  for (int first_row = 0; first_row < height; first_row += strip_rows) {
    renderer.Render(strip, first_row);
    for (int y = 0; y < strip_rows; ++y) {
      const std::uint8_t* expected =
          first_row + y < height ? whole.Rows()[first_row + y] : black.data();
      if (std::memcmp(strip.Rows()[y], expected, row_bytes) == 0) continue;
      if (++differing <= 3) {
        ADD_FAILURE() << width << "x" << height << " in strips of " << strip_rows
                      << ": row " << first_row + y;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST(StripRendererTest, StripsAreRowsOfTheWholeFrame) {
  const std::pair<int, int> sizes[] = {
      {1, 1},      {2, 3},       {7, 5},       {64, 65},    {65, 64},
      {1, 100},    {100, 1},     {1081, 1081}, {1920, 1081}, {1080, 1920},
  };
  for (const auto& [width, height] : sizes) {
    for (const int strip_rows : {1, 2, 61, 256, height, height + 3}) {
      ExpectStripsMatchTheWholeFrame(width, height, strip_rows);
    }
  }
}

TEST(StripRendererTest, StripRowsKeepsToTheBudget) {
  EXPECT_EQ(StripRows(1000, 5000, 3000 * 64), 64);
  EXPECT_EQ(StripRows(1000, 50, 3000 * 64), 50);  // no more than the screen
  EXPECT_EQ(StripRows(32768, 32768, 1000), 1);    // at least one row
  EXPECT_EQ(StripRows(1, 1, 0), 1);
}

}  // namespace
}  // namespace zimbrel

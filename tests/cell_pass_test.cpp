// The sector search, the parity rule and the fast cell pass against the
// literal one.
#include "figure/cell_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "figure/literal_pass.h"
#include "tests/figure_fixtures.h"

namespace zimbrel {
namespace {

using testing::InsideDisc;
using testing::kWhitePixel;
using testing::PixelAt;

// Each entry fan[k] for k from 1 to 55 must map back to sector k. Entry 0 and any angle at or past
// entry 56 map to sector 0.
TEST(FindSectorTest, BoundsOfTheSectors) {
  const Figure figure = MakeFigure(1920, 1080);
  const FanTable& fan = figure.first_fan;
  for (int k = 1; k <= 55; ++k) {
    EXPECT_EQ(FindSector(fan, fan[k]), k) << "lower bound belongs to sector k";
  }
  EXPECT_EQ(FindSector(fan, fan[0]), 0);  // the seed
  EXPECT_EQ(FindSector(fan, fan[56]), 0);  // past the last chord
  EXPECT_EQ(FindSector(fan, fan[56] + 1), 0);
  // std::nextafter gives the largest long double below fan[56]. That angle must still fall in
  // sector 55, so each sector includes its lower entry and excludes the next one.
  EXPECT_EQ(FindSector(fan, std::nextafter(fan[56], 0.0L)), 55);
  // Sector 15 runs past 360 and on from 0.
  EXPECT_EQ(FindSector(fan, 359.9L), 15);
  EXPECT_EQ(FindSector(fan, 0), 15);
  EXPECT_EQ(FindSector(fan, 1.5L), 15);
  EXPECT_EQ(FindSector(fan, 300), 0);  // between the seed and entry 1
}

// Each direction is tried with two pairs whose numbers share parity, (4,6) and (3,7), and two
// mixed pairs, (4,7) and (3,0). The mixed pairs must always give the opposite answer. So at 135
// the pair (4,6) paints and (4,7) does not, while at 0 or 270 it is the other way round.
TEST(PaintsCellTest, RuleIsInvertedFrom90To180Inclusive) {
  const struct {
    long double direction1;
    bool same_parity_paints;
  } cases[] = {
      {89.9L, false}, {90, true}, {135, true}, {180, true}, {180.1L, false},
      {0, false},     {270, false},
  };
  for (const auto& c : cases) {
    const long double d = c.direction1;
    EXPECT_EQ(PaintsCell(d, 4, 6), c.same_parity_paints) << double(d);
    EXPECT_EQ(PaintsCell(d, 3, 7), c.same_parity_paints) << double(d);
    EXPECT_EQ(PaintsCell(d, 4, 7), !c.same_parity_paints) << double(d);
    EXPECT_EQ(PaintsCell(d, 3, 0), !c.same_parity_paints) << double(d);
  }
}

// The set-up picture plus the pass, for comparing passes.
struct Rendered {
  // set_up_only copies Stride()*height bytes starting at the first row, after SetUpFigure and
  // before the pass. Tests can then tell which pixels the pass changed.
  Rendered(int width, int height, bool literal) : frame(width, height) {
    figure = *SetUpFigure(frame);
    set_up_only = std::vector<std::uint8_t>(
        frame.Rows()[0], frame.Rows()[0] + frame.Stride() * height);
    if (literal) {
      ShadeCellsLiteral(frame, figure);
    } else {
      // Only the fast pass fills counts. A literal Rendered keeps counts as default-constructed.
      ShadeCells(frame, figure, {}, &counts);
    }
  }
  FrameBuffer frame;
  Figure figure;
  std::vector<std::uint8_t> set_up_only;
  CellPassCounts counts;
};

// Every differing pixel is counted, but only the first three are reported one by one. The total is
// then checked against zero.
void ExpectFastMatchesLiteral(int width, int height) {
  const Rendered fast(width, height, false);
  const Rendered literal(width, height, true);
  int differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (PixelAt(fast.frame, x, y) == PixelAt(literal.frame, x, y)) continue;
      if (++differing <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(differing, 0) << width << "x" << height;
}

TEST(ShadeCellsTest, FastPassIsPixelIdenticalToTheLiteralOne) {
  // The sizes cover one-pixel sides, odd sides, portrait shapes and sizes one over common modes.
  const std::pair<int, int> sizes[] = {
      {1, 1},     {2, 2},      {3, 4},     {7, 5},      {64, 65},
      {65, 64},   {100, 1},    {1, 100},   {1366, 768}, {1920, 1080},
      {1921, 1081}, {1080, 1920}, {1081, 1081}, {640, 480}, {1024, 1023},
  };
  for (const auto& [width, height] : sizes) ExpectFastMatchesLiteral(width, height);
}

TEST(ShadeCellsSlowTest, FastPassMatchesAtLargeAndRandomSizes) {
  ExpectFastMatchesLiteral(3840, 2160);
  ExpectFastMatchesLiteral(2160, 3840);
  // The fixed seed gives the same 300 random sizes on every run. Any mismatch therefore
  // reproduces.
  std::mt19937 random(20261211);
  std::uniform_int_distribution<int> side(1, 700);
  for (int i = 0; i < 300; ++i) ExpectFastMatchesLiteral(side(random), side(random));
}

TEST(ShadeCellsTest, OnlyPixelsInsideTheDiscArePaintedAndOnlyWhite) {
  for (const auto& [width, height] :
       {std::pair{1366, 768}, {1921, 1081}, {1080, 1920}}) {
    const Rendered done(width, height, false);
    for (int y = 0; y < height; ++y) {
      // The snapshot is addressed like the frame: rows Stride() bytes apart, three bytes per
      // pixel.
      const std::uint8_t* before = done.set_up_only.data() + y * done.frame.Stride();
      for (int x = 0; x < width; ++x) {
        const testing::Pixel now = PixelAt(done.frame, x, y);
        const testing::Pixel was{before[3 * x], before[3 * x + 1], before[3 * x + 2]};
        if (now == was) continue;
        ASSERT_TRUE(InsideDisc(width, height, x, y)) << x << "," << y;
        ASSERT_EQ(now, kWhitePixel) << x << "," << y;
      }
    }
  }
}

// Distance from (x, y) to the chord of ring points a and b, in pixels.
long double DistanceToChord(const Figure& figure, int a, int b, long double x,
                            long double y) {
  const auto [ax, ay] = ScreenPosition(figure, a);
  const auto [bx, by] = ScreenPosition(figure, b);
  // The cross product of b-a and p-a, divided by the length of b-a, is the perpendicular distance
  // from p to the infinite line through a and b, not just to the segment.
  const long double cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
  return std::abs(cross) / std::hypot(bx - ax, by - ay);
}

// Across every chord, away from the other chords and the circle, the two
// sides differ: a correct two-colouring of the cells, whatever the rule.
TEST(ShadeCellsTest, CellsSharingAChordDiffer) {
  const int width = 1920;
  const int height = 1080;
  const Rendered done(width, height, false);
  const Figure& figure = done.figure;
  std::vector<std::pair<int, int>> chords;
  // Each emitter is joined to every other ring point. The chord between the two emitters therefore
  // appears twice, once from each side.
  for (const int emitter : {figure.first_emitter, figure.second_emitter}) {
    for (int point = 0; point < kRingPoints; ++point) {
      if (point != emitter) chords.push_back({emitter, point});
    }
  }
  const long double kAside = 3;
  int checked = 0;
  for (const auto& [a, b] : chords) {
    const auto [ax, ay] = ScreenPosition(figure, a);
    const auto [bx, by] = ScreenPosition(figure, b);
    const long double length = std::hypot(bx - ax, by - ay);
    // (nx, ny) is the unit normal of the chord. The two sampled pixels lie kAside pixels either
    // side of the point at t = step/40, for t from 1/40 to 39/40.
    const long double nx = -(by - ay) / length;
    const long double ny = (bx - ax) / length;
    for (int step = 1; step < 40; ++step) {
      const long double t = step / 40.0L;
      const long double px = ax + t * (bx - ax);
      const long double py = ay + t * (by - ay);
      const int x1 = static_cast<int>(std::lround(px + kAside * nx));
      const int y1 = static_cast<int>(std::lround(py + kAside * ny));
      const int x2 = static_cast<int>(std::lround(px - kAside * nx));
      const int y2 = static_cast<int>(std::lround(py - kAside * ny));
      // No other chord comes near enough to pass between the two pixels.
      bool clear = true;
      for (const auto& [c, d] : chords) {
        // The chord between the emitters belongs to both fans.
        if ((c == a && d == b) || (c == b && d == a)) continue;
        // The 1.5 margin above kAside leaves room for rounding each sample to a whole pixel.
        // Because the distance is measured to the whole line, a point can also be skipped for a
        // chord whose segment ends far away.
        if (DistanceToChord(figure, c, d, px, py) < kAside + 1.5L) clear = false;
      }
      for (const auto& [x, y] : {std::pair{x1, y1}, {x2, y2}}) {
        const long double from_centre =
            std::hypot(x - figure.centre_x, y - figure.centre_y);
        // Both pixels must lie at least 2 pixels inside the circle's radius.
        if (from_centre > figure.radius - 2) clear = false;
      }
      if (!clear) continue;
      ++checked;
      EXPECT_NE(PixelAt(done.frame, x1, y1), PixelAt(done.frame, x2, y2))
          << "chord " << a << "-" << b << " at " << x1 << "," << y1;
    }
  }
  // Without this, the test would also pass if the clearance checks skipped nearly every sample.
  EXPECT_GT(checked, 1000);
}

TEST(ShadeCellsTest, FallsBackToTheLiteralRuleOnlyRarely) {
  const Rendered done(1920, 1080, false);
  // At 1920x1080, the fast pass must need the literal rule for fewer than 200 pixels and at most 2
  // columns.
  EXPECT_LT(done.counts.literal_pixels, 200);
  EXPECT_LE(done.counts.literal_columns, 2);
}

// With the stop already requested, both passes must return false. The frame bytes must also stay
// exactly as SetUpFigure left them.
TEST(ShadeCellsTest, StopRequestedPaintsNothing) {
  FrameBuffer frame(200, 150);
  const Figure figure = *SetUpFigure(frame);
  const std::vector<std::uint8_t> before(frame.Rows()[0],
                                         frame.Rows()[0] + frame.Stride() * 150);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(ShadeCells(frame, figure, stop.get_token()));
  EXPECT_FALSE(ShadeCellsLiteral(frame, figure, stop.get_token()));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), frame.Rows()[0]));
}

}  // namespace
}  // namespace zimbrel

// MakeFigure, the marks and the outline, and SetUpFigure.
#include "figure/ring.h"

#include <cmath>
#include <mutex>

#include "figure/circle.h"

namespace zimbrel {
namespace {

void FillFanTable(const Ring& ring, int emitter, long double seed,
                  FanTable& fan) {
  // Entry 0 is the seed, not a direction; entries 1..56 walk the ring from the point after the
  // emitter round to the point before it, wrapping by 57: emitter 35 with m = 30 gives point 8.
  fan[0] = seed;
  const RingPoint& from = ring[emitter];
  for (int m = 1; m < kRingPoints; ++m) {
    const RingPoint& to = ring[(emitter + m) % kRingPoints];
    const long double dx = from.x - to.x;
    const long double dy = from.y - to.y;
    const long double length = std::sqrt(dx * dx + dy * dy);
    fan[m] = DirectionDegrees(to.x, to.y, from.x, from.y, length);
  }
}

}  // namespace

Figure MakeFigure(int width, int height) {
  Figure figure;
  const long double h = height;
  const long double w = width;
  // A height of 601 gives radius 299.5 and centre row 300.5, so the circle keeps one row clear of
  // the top.
  figure.radius = h / 2 - 1;
  figure.centre_x = w / 2;
  figure.centre_y = h / 2;

  // Point i sits at angle i * 360/57 degrees.
  const long double step = 360.0L / kRingPoints;
  for (int i = 0; i < kRingPoints; ++i) {
    PointOnCircle(i * step, figure.radius, figure.ring[i]);
  }
  // 209/6 and 133/6 are the ring positions of the angles 220 and 140.
  figure.first_emitter = RoundHalfUp(209.0L / 6);
  figure.second_emitter = RoundHalfUp(133.0L / 6);

  // The seeds 270 and 90 become entry 0 of each fan, the lower bound of sector 0.
  FillFanTable(figure.ring, figure.first_emitter, 270, figure.first_fan);
  FillFanTable(figure.ring, figure.second_emitter, 90, figure.second_fan);
  return figure;
}

void DrawMarks(FrameBuffer& frame, const Figure& figure, int first_row) {
  for (int k = 0; k < kRingPoints; ++k) {
    const RingPoint point = ScreenPosition(figure, k);
    const int row = RoundHalfUp(point.y);
    const int column = RoundHalfUp(point.x);
    const bool emitter =
        k == figure.first_emitter || k == figure.second_emitter;
    // Emitters are red, the other points white; each mark is rounded half up, shifted by
    // first_row, and skipped when it falls outside the frame.
    StorePixelClipped(frame, column, row - first_row, emitter ? kRed : kWhite);
  }
}

void DrawOutline(FrameBuffer& frame, const Figure& figure, int first_row) {
  DrawCircle(frame, RoundHalfUp(figure.centre_x),
             RoundHalfUp(figure.centre_y) - first_row,
             RoundHalfUp(figure.radius), kWhite);
}

std::optional<Figure> SetUpFigure(FrameBuffer& frame, std::stop_token stop) {
  Figure figure = MakeFigure(frame.Width(), frame.Height());
  const Rect whole{0, 0, frame.Width(), frame.Height()};
  // MakeFigure draws nothing, so a stop here leaves the frame untouched.
  if (stop.stop_requested()) return std::nullopt;
  {
    // Marks and outline are locked and reported separately, so the display can show the marks
    // before the outline lands over them.
    std::lock_guard lock(frame.Mutex());
    DrawMarks(frame, figure);
    frame.MarkChanged(whole);
  }
  if (stop.stop_requested()) return std::nullopt;
  {
    std::lock_guard lock(frame.Mutex());
    DrawOutline(frame, figure);
    frame.MarkChanged(whole);
  }
  return figure;
}

}  // namespace zimbrel

// Why a pixel can differ between the desktop still and the page: for each
// pixel given, the marks of the ring points that round to or beside it, its
// directions from the two emitters with the fan entries nearest them, and the
// colour the cells' literal rule gives, in this build's long double.
// Built natively (x87, 64-bit mantissa) and for WebAssembly (binary128,
// 113-bit mantissa) by bench/web/benchmark.py, which sets the two reports
// side by side.
//
// usage: ties WIDTHxHEIGHT X,Y...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "figure/geometry.h"
#include "figure/literal_pass.h"
#include "figure/ring.h"

namespace zimbrel {
namespace {

// Enough digits to tell any two values of this build's long double apart.
constexpr int kDigits = std::numeric_limits<long double>::max_digits10;

// The entry of `fan` nearest `direction`, and how far it is.
void ReportNearest(const char* name, const FanTable& fan, long double direction) {
  int nearest = 1;
  for (int m = 1; m < kRingPoints; ++m) {
    if (std::fabs(fan[m] - direction) < std::fabs(fan[nearest] - direction)) nearest = m;
  }
  const long double ulp =
      std::nextafter(direction, 1000.0L) - direction;
  std::printf("  %s = %.*Lg, sector %d; the nearest entry, %d, %+.3Lg off"
              " (%.3Lg units in the last place)\n",
              name, kDigits, direction, FindSector(fan, direction), nearest,
              direction - fan[nearest], (direction - fan[nearest]) / ulp);
}

long double Direction(const Figure& figure, int emitter, int x, int y) {
  const RingPoint from = ScreenPosition(figure, emitter);
  const long double dx = from.x - x;
  const long double dy = from.y - y;
  return DirectionDegrees(x, y, from.x, from.y, std::sqrt(dx * dx + dy * dy));
}

}  // namespace
}  // namespace zimbrel

int main(int argc, char** argv) {
  using namespace zimbrel;
  int width = 0;
  int height = 0;
  if (argc < 3 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    std::fputs("usage: ties WIDTHxHEIGHT X,Y...\n", stderr);
    return 2;
  }
  std::printf("long double: %d-bit mantissa\n", std::numeric_limits<long double>::digits);
  const Figure figure = MakeFigure(width, height);
  for (int i = 2; i < argc; ++i) {
    int x = 0;
    int y = 0;
    if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2) return 2;
    const long double d1 = Direction(figure, figure.first_emitter, x, y);
    const long double d2 = Direction(figure, figure.second_emitter, x, y);
    std::printf("%dx%d pixel (%d, %d): %s\n", width, height, x, y,
                PaintsPixel(figure, x, y) ? "white" : "black");
    // A mark is stored at its point's position rounded half up: a point a
    // hair's breadth from a half lands on one pixel or its neighbour.
    for (int k = 0; k < kRingPoints; ++k) {
      const RingPoint point = ScreenPosition(figure, k);
      if (std::fabs(point.x - x) > 1 || std::fabs(point.y - y) > 1) continue;
      std::printf("  mark of ring point %d at (%.*Lg, %.*Lg), stored at (%d, %d)\n", k,
                  kDigits, point.x, kDigits, point.y, RoundHalfUp(point.x),
                  RoundHalfUp(point.y));
    }
    ReportNearest("D1", figure.first_fan, d1);
    ReportNearest("D2", figure.second_fan, d2);
  }
  return 0;
}

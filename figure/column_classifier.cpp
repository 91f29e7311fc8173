// ColumnClassifier: the wedges of both fans and the walk down a column.
//
// The literal rule looks at a pixel only through its directions D1 and D2
// from the two emitters, and only through where each falls among a fan's
// critical directions: its table entries and 0, 90, 180, 270. Between two
// neighbouring critical directions (a wedge) the sector index and the
// parity rule are constant, so the colour of every pair of wedges is
// tabulated once, from the literal functions themselves.
//
// Down a column the direction from an emitter sweeps monotonically (0 to 180
// right of it, 360 down to 180 left of it), so each critical ray crosses the
// column at most once, at a row that costs one multiply-add, and the colour
// is constant between crossings.
//
// Margin: a pixel that lies at least kMargin rows from every crossing is
// classified by its wedges. The literal direction is off by at most a few
// units in the last place of 360 (about 5e-19 radians); a pixel kMargin rows
// off a ray is at least kMargin * |sin| / L radians off it, where |sin| >=
// 0.027 for every ray that crosses a column (the steepest chords) and L, the
// distance to the emitter, is below 1e5: about 3e-11 radians, far above both
// that error and the error of the double-precision crossing rows (below 1e-9
// rows). Near the horizontal rays (90, 270), where the arcsine loses half
// its digits, the literal error stays below 1e-11 radians for pixels kMargin
// off. Pixels inside a margin go through the literal rule, as do the columns
// within kMargin of an emitter, where every crossing meets at the emitter.
//
// The inside test needs no margin: d < R compares quarter-integers, so it
// is done exactly in integers.
#include "figure/column_classifier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "figure/literal_pass.h"

namespace zimbrel {
namespace {

constexpr double kMargin = 1e-4;
constexpr double kNever = std::numeric_limits<double>::infinity();

FanWedges MakeFanWedges(const Figure& figure, const FanTable& fan,
                        int emitter) {
  FanWedges wedges;
  const RingPoint position = ScreenPosition(figure, emitter);
  wedges.emitter_x = position.x;
  wedges.emitter_y = position.y;

  std::vector<long double> critical(fan.begin(), fan.end());
  critical.insert(critical.end(), {0.0L, 90.0L, 180.0L, 270.0L});
  std::sort(critical.begin(), critical.end());
  critical.erase(std::unique(critical.begin(), critical.end()),
                 critical.end());
  wedges.count = static_cast<int>(critical.size());

  for (int k = 0; k < wedges.count; ++k) {
    const long double low = critical[k];
    const long double high = k + 1 < wedges.count ? critical[k + 1] : 360;
    const long double middle = (low + high) / 2;
    wedges.sector[k] = FindSector(fan, middle);
    wedges.middle[k] = middle;
    const long double radians = kPi * low / 180;
    wedges.slope[k] = static_cast<double>(-std::cos(radians) / std::sin(radians));
    if (low == 180) wedges.index_of_180 = k;
  }
  return wedges;
}

// Walks the crossings of one fan's rays with one column, top to bottom.
class FanCursor {
 public:
  FanCursor(const FanWedges& wedges, double dx)
      : wedges_(wedges),
        emitter_y_(static_cast<double>(wedges.emitter_y)),
        dx_(dx) {
    if (dx > 0) {
      // From 0 (up) to 180 (down): the rays between, ascending.
      step_ = 1;
      next_ = 1;
      end_ = wedges.index_of_180;
      wedge_ = 0;
    } else {
      // From 360 (up) to 180 (down), by way of 270: descending.
      step_ = -1;
      next_ = wedges.count - 1;
      end_ = wedges.index_of_180;
      wedge_ = wedges.count - 1;
    }
    Aim();
  }

  int wedge() const { return wedge_; }
  double next_row() const { return next_row_; }

  void Cross() {
    wedge_ = step_ > 0 ? next_ : next_ - 1;
    next_ += step_;
    Aim();
  }

 private:
  void Aim() {
    if (next_ == end_) {
      next_row_ = kNever;
      return;
    }
    // Rays this close in direction can come out a hair out of order; keep
    // the rows monotonic, which moves them far less than the margin.
    next_row_ = std::max(next_row_, emitter_y_ + dx_ * wedges_.slope[next_]);
  }

  const FanWedges& wedges_;
  double emitter_y_;
  double dx_;
  int step_ = 1;
  int next_ = 0;
  int end_ = 0;
  int wedge_ = 0;
  double next_row_ = -kNever;
};

inline void Paint(std::uint64_t* toggles, int first_row, int last_row,
                  std::uint64_t bit) {
  toggles[first_row] ^= bit;
  toggles[last_row + 1] ^= bit;
}

}  // namespace

ColumnClassifier::ColumnClassifier(const Figure& figure)
    : figure_(figure),
      first_(MakeFanWedges(figure, figure.first_fan, figure.first_emitter)),
      second_(MakeFanWedges(figure, figure.second_fan, figure.second_emitter)),
      two_cx_(static_cast<std::int64_t>(2 * figure.centre_x)),
      two_cy_(static_cast<std::int64_t>(2 * figure.centre_y)),
      two_r_(static_cast<std::int64_t>(2 * figure.radius)) {
  for (int w1 = 0; w1 < first_.count; ++w1) {
    for (int w2 = 0; w2 < second_.count; ++w2) {
      paint_[w1][w2] =
          PaintsCell(first_.middle[w1], first_.sector[w1], second_.sector[w2]);
    }
  }
}

// (2x - 2cx)^2 + (2y - 2cy)^2 < (2r)^2, all in integers.
RowSpan ColumnClassifier::InsideRows(int x, int top, int bottom) const {
  if (two_r_ <= 0) return {0, -1};
  const std::int64_t across = 2 * static_cast<std::int64_t>(x) - two_cx_;
  const std::int64_t room = two_r_ * two_r_ - across * across;
  if (room <= 0) return {0, -1};
  // The largest t with t * t < room.
  auto t = static_cast<std::int64_t>(std::sqrt(static_cast<double>(room)));
  while (t * t >= room) --t;
  while ((t + 1) * (t + 1) < room) ++t;
  // |2y - 2cy| <= t.
  const std::int64_t first = (two_cy_ - t + 1) >> 1;  // ceil((2cy - t) / 2)
  const std::int64_t last = (two_cy_ + t) >> 1;       // floor((2cy + t) / 2)
  return {static_cast<int>(std::max<std::int64_t>(first, top)),
          static_cast<int>(std::min<std::int64_t>(last, bottom - 1))};
}

void ColumnClassifier::Classify(int x, const RowSpan& inside, int first_row,
                                std::uint64_t bit, std::uint64_t* toggles,
                                CellPassCounts& tally) const {
  const double dx1 = static_cast<double>(x - first_.emitter_x);
  const double dx2 = static_cast<double>(x - second_.emitter_x);
  if (std::abs(dx1) < kMargin || std::abs(dx2) < kMargin) {
    ++tally.literal_columns;
    for (int y = inside.first; y <= inside.last; ++y) {
      if (PaintsPixel(figure_, x, y)) {
        Paint(toggles, y - first_row, y - first_row, bit);
      }
    }
    return;
  }

  FanCursor cursor1(first_, dx1);
  FanCursor cursor2(second_, dx2);
  int y = inside.first;
  while (y <= inside.last) {
    const double row = y;
    while (cursor1.next_row() <= row - kMargin) cursor1.Cross();
    while (cursor2.next_row() <= row - kMargin) cursor2.Cross();
    const double next = std::min(cursor1.next_row(), cursor2.next_row());
    if (next <= row + kMargin) {
      ++tally.literal_pixels;
      if (PaintsPixel(figure_, x, y)) {
        Paint(toggles, y - first_row, y - first_row, bit);
      }
      ++y;
      continue;
    }
    // Every row below `next - kMargin` is in the same pair of wedges.
    const double limit = next - kMargin;
    const int run_last =
        limit > inside.last ? inside.last
                            : static_cast<int>(std::ceil(limit)) - 1;
    if (paint_[cursor1.wedge()][cursor2.wedge()]) {
      Paint(toggles, y - first_row, run_last - first_row, bit);
    }
    y = run_last + 1;
  }
}

}  // namespace zimbrel

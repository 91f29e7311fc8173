// Classifying one column of the figure's cells into painted runs, from the
// two fans' wedges: the heart of the fast cell pass, computed once per figure
// and shared by every band and strip that shades it.
#pragma once

#include <array>
#include <cstdint>

#include "figure/ring.h"

namespace zimbrel {

// What the fast pass had to hand to the literal per-pixel rule.
struct CellPassCounts {
  std::int64_t literal_pixels = 0;   // pixels too close to a chord
  std::int64_t literal_columns = 0;  // columns (almost) through an emitter
};

// Screen rows first..last of one column; empty when last < first.
struct RowSpan {
  int first;
  int last;
  bool Empty() const { return last < first; }
};

inline constexpr int kMaxCritical = kRingPoints + 4;

// One fan's wedges, in ascending order of their lower bound (a critical
// direction); the last wedge ends at 360.
struct FanWedges {
  long double emitter_x = 0;
  long double emitter_y = 0;
  int count = 0;
  // Crossing row = emitter_y + (column - emitter_x) * slope.
  std::array<double, kMaxCritical> slope{};
  std::array<std::int32_t, kMaxCritical> sector{};
  std::array<long double, kMaxCritical> middle{};
  int index_of_180 = 0;
};

class ColumnClassifier {
 public:
  explicit ColumnClassifier(const Figure& figure);

  const Figure& figure() const { return figure_; }

  // The rows of column x strictly inside the circle, clipped to screen rows
  // [top, bottom).
  RowSpan InsideRows(int x, int top, int bottom) const;

  // Classifies column x into `toggles`, whose entry 0 stands for screen row
  // `first_row`: `bit` flips at the first row of every painted run and at the
  // row after its last, so that the XOR of the entries down to a row has the
  // bit set where that pixel is painted. A run costs two flips, whatever its
  // length. `inside` is InsideRows for the rows that `toggles` covers.
  void Classify(int x, const RowSpan& inside, int first_row, std::uint64_t bit,
                std::uint64_t* toggles, CellPassCounts& tally) const;

 private:
  Figure figure_;
  FanWedges first_;
  FanWedges second_;
  // paint_[w1][w2]: the colour of the cell part where D1 is in wedge w1 of
  // the first fan and D2 in wedge w2 of the second.
  std::array<std::array<bool, kMaxCritical>, kMaxCritical> paint_{};
  std::int64_t two_cx_;
  std::int64_t two_cy_;
  std::int64_t two_r_;
};

}  // namespace zimbrel

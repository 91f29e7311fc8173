// The fast cell pass: the band loop, the stores and the sweep's pace. How a
// column is classified is in column_classifier.cpp.
#include "figure/cell_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "figure/sweep_clock.h"

namespace zimbrel {
namespace {

constexpr int kBandColumns = 64;

// Sets `bytes` bytes to 255 with wide stores (the last one overlapping);
// runs are short, too short for memset's start-up.
inline void FillWhite(std::uint8_t* start, int bytes) {
  static constexpr std::uint8_t kWhiteBytes[16] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (bytes >= 16) {
    for (int i = 0; i + 16 <= bytes; i += 16) {
      std::memcpy(start + i, kWhiteBytes, 16);
    }
    std::memcpy(start + bytes - 16, kWhiteBytes, 16);
  } else if (bytes >= 8) {
    std::memcpy(start, kWhiteBytes, 8);
    std::memcpy(start + bytes - 8, kWhiteBytes, 8);
  } else {
    for (int i = 0; i < bytes; ++i) start[i] = 0xFF;
  }
}

// Stores the painted pixels of one band, row by row, and clears its toggles
// for the next band. A run of white pixels is one fill, as white is 255 in
// every byte.
void StoreBand(const RowTable& rows, int band_left, int top, int bottom,
               std::uint64_t* toggles) {
  std::uint64_t painted = 0;
  for (int y = top; y < bottom; ++y) {
    painted ^= toggles[y];
    toggles[y] = 0;
    std::uint64_t bits = painted;
    std::uint8_t* row = rows[y] + 3 * static_cast<std::ptrdiff_t>(band_left);
    while (bits != 0) {
      const int first = std::countr_zero(bits);
      const std::uint64_t from_first = bits >> first;
      const int length = from_first == ~std::uint64_t{0}
                             ? 64 - first
                             : std::countr_one(from_first);
      FillWhite(row + 3 * first, 3 * length);
      bits &= first + length >= 64 ? 0 : ~std::uint64_t{0} << (first + length);
    }
  }
  toggles[bottom] = 0;
}

// The first and last columns with a pixel of the disc in rows [top, bottom);
// left > right when there is none.
struct DiscColumns {
  int left;
  int right;
};

DiscColumns FindDiscColumns(const ColumnClassifier& classifier, int width,
                            int top, int bottom) {
  DiscColumns disc{width, -1};
  for (int x = 0; x < width; ++x) {
    if (classifier.InsideRows(x, top, bottom).Empty()) continue;
    disc.left = std::min(disc.left, x);
    disc.right = x;
  }
  return disc;
}

}  // namespace

bool CellPass::Shade(FrameBuffer& frame, std::stop_token stop,
                     const CellPassOptions& options) const {
  CellPassCounts tally;
  const int width = frame.Width();
  const int height = frame.Height();
  const int first_row = options.first_row;
  const RowTable& rows = frame.Rows();
  const DiscColumns disc =
      options.sweep.count() > 0
          ? FindDiscColumns(classifier_, width, first_row, first_row + height)
          : DiscColumns{0, -1};
  const SweepClock clock(options.sweep, disc.left, disc.right);

  // Columns are classified one by one, left to right, and stored a band at a
  // time: storing down a column touches a new cache line for every pixel,
  // storing along rows fills whole lines.
  std::vector<std::uint64_t> toggles(static_cast<std::size_t>(height) + 1);
  int band_left = 0;
  while (band_left < width) {
    if (!clock.WaitUntilDue(band_left, stop)) return false;
    // What the band changes: frame rows, not screen rows, and only the
    // columns the disc reaches.
    int top = height;
    int bottom = 0;
    int left = width;
    int right = 0;
    int band_right = band_left;
    do {
      const int x = band_right++;
      const RowSpan span =
          classifier_.InsideRows(x, first_row, first_row + height);
      if (span.Empty()) continue;
      left = std::min(left, x);
      right = x + 1;
      top = std::min(top, span.first - first_row);
      bottom = std::max(bottom, span.last + 1 - first_row);
      classifier_.Classify(x, span, first_row,
                           std::uint64_t{1} << (x - band_left), toggles.data(),
                           tally);
    } while (band_right < width && band_right - band_left < kBandColumns &&
             clock.Due(band_right));
    if (top < bottom) {
      std::lock_guard lock(frame.Mutex());
      StoreBand(rows, band_left, top, bottom, toggles.data());
      frame.MarkChanged(Rect{left, top, right, bottom});
    }
    band_left = band_right;
  }
  if (options.counts != nullptr) *options.counts = tally;
  return true;
}

bool ShadeCells(FrameBuffer& frame, const Figure& figure, std::stop_token stop,
                CellPassCounts* counts) {
  return CellPass(figure).Shade(frame, stop, {.counts = counts});
}

}  // namespace zimbrel

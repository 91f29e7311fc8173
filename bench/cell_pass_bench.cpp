// The cell pass, fast and literal, on a frame already set up by SetUpFigure.
#include <benchmark/benchmark.h>

#include "figure/cell_pass.h"
#include "figure/literal_pass.h"
#include "figure/ring.h"

namespace zimbrel {
namespace {

// Times one pass over a frame sized by the two benchmark arguments, width then height. SetUpFigure
// runs once, outside the timed loop, so every iteration shades the same frame again.
template <bool (*Pass)(FrameBuffer&, const Figure&, std::stop_token)>
void RunPass(benchmark::State& state) {
  FrameBuffer frame(static_cast<int>(state.range(0)),
                    static_cast<int>(state.range(1)));
  const Figure figure = *SetUpFigure(frame);
  for (auto _ : state) {
    // A default stop token never asks to stop, so each pass runs to its end. Its result is
    // dropped.
    Pass(frame, figure, {});
    // Marks the rows as used and memory as written, so the compiler keeps each pass's writes.
    benchmark::DoNotOptimize(frame.Rows().data());
    benchmark::ClobberMemory();
  }
}

// Gives ShadeCells the exact signature RunPass takes as its template argument.
bool FastPass(FrameBuffer& frame, const Figure& figure, std::stop_token stop) {
  return ShadeCells(frame, figure, stop);
}

void BM_ShadeCells(benchmark::State& state) { RunPass<FastPass>(state); }
void BM_ShadeCellsLiteral(benchmark::State& state) {
  RunPass<ShadeCellsLiteral>(state);
}

// Both passes run at 1920x1080 and 3840x2160 and report in milliseconds.
BENCHMARK(BM_ShadeCells)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadeCellsLiteral)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zimbrel

BENCHMARK_MAIN();

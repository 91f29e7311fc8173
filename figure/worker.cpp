// FigureWorker.
#include "figure/worker.h"

#include <optional>

#include "figure/cell_pass.h"
#include "figure/ring.h"

namespace zimbrel {

void FigureWorker(FrameBuffer& frame, std::stop_token stop,
                  const std::function<void()>& on_complete,
                  std::chrono::nanoseconds sweep) {
  const std::optional<Figure> figure = SetUpFigure(frame, stop);
  // A stop during set-up or the pass returns before on_complete; the pass shades the same Figure
  // the set-up drew.
  if (!figure) return;
  if (!CellPass(*figure).Shade(frame, stop, {.sweep = sweep})) return;
  on_complete();
}

}  // namespace zimbrel

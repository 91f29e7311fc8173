// The figure worker: what the program's drawing thread runs.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "figure/frame_buffer.h"

namespace zimbrel {

// The worker: set-up (the marks and the outline, each shown at once), then
// the fast pass, then `on_complete` (not called when the worker gave up at a
// stop request). A positive `sweep` spreads the pass over that time, the
// disc's columns showing up from its left edge to its right edge; the picture
// is the same. A stop request also ends a wait for the next column at once.
void FigureWorker(FrameBuffer& frame, std::stop_token stop,
                  const std::function<void()>& on_complete,
                  std::chrono::nanoseconds sweep = {});

}  // namespace zimbrel

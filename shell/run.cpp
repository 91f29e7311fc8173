// Start-up and the message loop: a display opened as the options ask, a
// picture for each of its surfaces, and messages until the end.
#include "shell/run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/window_proc.h"
#include "shell/window_system.h"

namespace zimbrel {
namespace {

using Clock = std::chrono::steady_clock;
using window_system::MessageType;

int Fail(const std::string& reason, int code) {
  ReportError(reason);
  return code;
}

// Milliseconds from now until `when`, rounded up so that the wait does not
// end just short of it.
int MillisecondsUntil(Clock::time_point when) {
  return static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count());
}

// While a worker draws, the display copies what changed once per refresh
// of the screen, however busy the queue; once every worker has sent its
// notice the loop sleeps until a message comes, or until a finished figure
// is due to be drawn again.
void RunMessageLoop() {
  const auto refresh =
      std::chrono::milliseconds(program.display->RefreshIntervalMs());
  auto next_copy = Clock::now() + refresh;
  std::set<window_system::SurfaceId> paint_due;
  for (;;) {
    const auto now = Clock::now();
    // Surfaces first, then messages about them: a message may take a
    // picture away.
    std::vector<window_system::SurfaceId> following;
    std::optional<std::pair<Clock::time_point, window_system::SurfaceId>> redraw;
    for (const auto& [surface, picture] : program.pictures) {
      if (picture.following_worker) following.push_back(surface);
      if (picture.redraw_at && (!redraw || *picture.redraw_at < redraw->first)) {
        redraw.emplace(*picture.redraw_at, surface);
      }
    }
    int timeout_ms = -1;
    if (!following.empty()) {
      if (now >= next_copy) {
        for (const window_system::SurfaceId surface : following) {
          const auto found = program.pictures.find(surface);
          if (found == program.pictures.end()) continue;
          const bool complete = found->second.figure_complete;
          WindowProc({MessageType::kRefresh, surface});
          // The last copy after the notice has shown the whole figure.
          if (complete) found->second.following_worker = false;
        }
        next_copy = now + refresh;
        continue;
      }
      timeout_ms = MillisecondsUntil(next_copy);
    }
    if (redraw) {
      if (now >= redraw->first) {
        WindowProc({MessageType::kRedraw, redraw->second});
        next_copy = Clock::now() + refresh;
        continue;
      }
      const int until = MillisecondsUntil(redraw->first);
      timeout_ms = timeout_ms < 0 ? until : std::min(timeout_ms, until);
    }
    // Requests to redraw a surface come in bursts (shown, exposed, sized):
    // the whole picture is copied once, when no message is waiting.
    window_system::Message message;
    if (!program.display->NextMessage(paint_due.empty() ? timeout_ms : 0, message)) {
      for (const window_system::SurfaceId surface : paint_due) {
        WindowProc({MessageType::kPaint, surface});
      }
      paint_due.clear();
      continue;
    }
    if (message.type == MessageType::kQuit) return;
    if (message.type == MessageType::kPaint) {
      paint_due.insert(message.surface);
      continue;
    }
    WindowProc(message);
  }
}

// The display the figure is shown on, as the options ask; on failure says
// why and sets the exit code.
std::unique_ptr<window_system::Display> OpenDisplay(const Options& options, int& code) {
  std::string error;
  window_system::Failure failure = window_system::Failure::kNoDisplay;
  std::unique_ptr<window_system::Display> display;
  switch (options.target) {
    case Options::Target::kOwnWindow:
      display = window_system::OpenOwnWindow(error, failure);
      code = 1;
      break;
    case Options::Target::kOverlay:
      display = window_system::OpenOverlays(error, failure);
      code = failure == window_system::Failure::kNoDisplay ? 2 : 1;
      break;
    case Options::Target::kIdle:  // its displays are opened as it goes
    case Options::Target::kRoot:
    case Options::Target::kWindowId: {
      unsigned long id = 0;
      if (options.target == Options::Target::kWindowId) {
        id = options.window;
      } else if (const char* given = std::getenv("XSCREENSAVER_WINDOW");
                 given != nullptr && *given != '\0') {
        // Unset, the root window; a screen saver sets it to the window it
        // made.
        id = ParseWindowId(given);
        if (id == 0) {
          code = Fail("bad XSCREENSAVER_WINDOW '" + std::string(given).substr(0, 64) +
                          "': expected a window id such as 0x2a00007 or 44040199",
                      2);
          return nullptr;
        }
      }
      display = window_system::OpenGivenWindow(id, error, failure);
      code = failure == window_system::Failure::kNoDisplay ? 2 : 1;
      break;
    }
  }
  if (display == nullptr) Fail(error, code);
  return display;
}

}  // namespace

std::string ShowFigure(window_system::Display& display, const Options& options,
                       bool& lost) {
  program.display = &display;
  program.sweep = options.sweep;
  // A screen saver's surfaces show movement now and then; the program's own
  // window keeps the figure until the user ends it.
  program.redraw_delay =
      options.target != Options::Target::kOwnWindow ? options.delay : Clock::duration{};
  program.ending = false;
  program.failure.clear();
  program.display_lost = false;

  // The workers draw while the window system sets up the surfaces, which
  // takes longer than the whole figure: the first paint shows it complete.
  // Should a surface come at another size, its figure is drawn anew.
  for (const window_system::SurfaceId surface : display.Surfaces()) {
    WindowProc({MessageType::kResize, surface});
  }
  std::string error = program.failure;
  if (error.empty() && display.Show(error)) {
    RunMessageLoop();
    error = program.failure;
  }
  StopPictures();
  lost = program.display_lost;
  program.display = nullptr;
  return error;
}

int Run(const Options& options) {
  int code = 0;
  std::unique_ptr<window_system::Display> display = OpenDisplay(options, code);
  if (display == nullptr) return code;
  bool lost = false;
  const std::string error = ShowFigure(*display, options, lost);
  display.reset();
  return error.empty() ? 0 : Fail(error, 1);
}

}  // namespace zimbrel

// zimbrel: the command line, start-up and the message loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/options.h"
#include "shell/window_proc.h"
#include "shell/window_system.h"

namespace zimbrel {
namespace {

using Clock = std::chrono::steady_clock;
using window_system::MessageType;

int Fail(const std::string& reason, int code) {
  std::fprintf(stderr, "zimbrel: %s\n", reason.c_str());
  return code;
}

// Milliseconds from now until `when`, rounded up so that the wait does not
// end just short of it.
int MillisecondsUntil(Clock::time_point when) {
  return static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count());
}

// While the worker draws, the display copies what changed once per refresh
// of the screen, however busy the queue; after the worker's notice the loop
// sleeps until a message comes, or until a finished figure is due to be
// drawn again.
void RunMessageLoop() {
  Picture& picture = program.picture;
  const auto refresh =
      std::chrono::milliseconds(window_system::RefreshIntervalMs(picture.window));
  auto next_copy = Clock::now() + refresh;
  bool paint_due = false;
  for (;;) {
    int timeout_ms = -1;
    const auto now = Clock::now();
    if (picture.following_worker) {
      if (now >= next_copy) {
        const bool complete = picture.figure_complete;
        WindowProc({MessageType::kRefresh});
        if (complete) picture.following_worker = false;
        next_copy = now + refresh;
        continue;
      }
      timeout_ms = MillisecondsUntil(next_copy);
    } else if (program.redraw_at) {
      if (now >= *program.redraw_at) {
        WindowProc({MessageType::kRedraw});
        next_copy = Clock::now() + refresh;
        continue;
      }
      timeout_ms = MillisecondsUntil(*program.redraw_at);
    }
    // Requests to redraw the window come in bursts (shown, exposed, sized):
    // the whole picture is copied once, when no message is waiting.
    window_system::Message message;
    if (!window_system::NextMessage(picture.window, paint_due ? 0 : timeout_ms,
                                    message)) {
      if (paint_due) WindowProc({MessageType::kPaint});
      paint_due = false;
      continue;
    }
    if (message.type == MessageType::kQuit) return;
    if (message.type == MessageType::kPaint) {
      paint_due = true;
      continue;
    }
    WindowProc(message);
  }
}

// The window the figure is shown in, as the options ask; on failure says
// why and sets the exit code.
window_system::Window* OpenWindow(const Options& options, int& code) {
  std::string error;
  window_system::Failure failure = window_system::Failure::kNoDisplay;
  window_system::Window* window = nullptr;
  if (options.target == Options::Target::kOwnWindow) {
    window = window_system::OpenDisplayWindow(error, failure);
    code = 1;
  } else {
    unsigned long id = 0;
    if (options.target == Options::Target::kWindowId) {
      id = ParseWindowId(options.window_id);
    } else if (const char* given = std::getenv("XSCREENSAVER_WINDOW");
               given != nullptr && *given != '\0') {
      // Unset, the root window; a screen saver sets it to the window it made.
      id = ParseWindowId(given);
      if (id == 0) {
        code = Fail("bad XSCREENSAVER_WINDOW '" + std::string(given).substr(0, 64) +
                        "': expected a window id such as 0x2a00007 or 44040199",
                    2);
        return nullptr;
      }
    }
    window = window_system::OpenGivenWindow(id, error, failure);
    code = failure == window_system::Failure::kNoDisplay ? 2 : 1;
  }
  if (window == nullptr) Fail(error, code);
  return window;
}

int Run(const Options& options) {
  int code = 0;
  window_system::Window* window = OpenWindow(options, code);
  if (window == nullptr) return code;
  program.sweep = options.sweep;
  // A screen saver's window shows movement now and then; the program's own
  // window keeps the figure until the user ends it.
  if (options.target != Options::Target::kOwnWindow) {
    program.redraw_delay = options.delay;
  }
  Picture& picture = program.picture;
  picture.window = window;

  // The worker draws while the window system sets up the window, which
  // takes longer than the whole figure: the first paint shows it complete.
  // Should the window come at another size, the figure is drawn anew.
  const window_system::Size size = window_system::WindowSize(window);
  std::string error;
  if (size.width <= 0 || size.height <= 0) {
    error = "the screen reports no size";
  } else if (StartPicture(picture, size, error) &&
             window_system::ShowWindow(window, error)) {
    RunMessageLoop();
    error = program.failure;
  }
  StopPicture(picture);
  window_system::CloseWindow(window);
  return error.empty() ? 0 : Fail(error, 1);
}

}  // namespace
}  // namespace zimbrel

int main(int argc, char** argv) {
  using zimbrel::Options;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const Options options = zimbrel::ParseOptions(words);
  switch (options.action) {
    case Options::Action::kHelp:
      std::fputs(zimbrel::kUsage, stdout);
      return 0;
    case Options::Action::kVersion:
      std::printf("zimbrel %s\n", ZIMBREL_VERSION);
      return 0;
    case Options::Action::kError:
      std::fprintf(stderr, "zimbrel: %s\n", options.error.c_str());
      if (options.show_usage) std::fputs(zimbrel::kUsageLine, stderr);
      return 2;
    case Options::Action::kRun:
      break;
  }
  return zimbrel::Run(options);
}

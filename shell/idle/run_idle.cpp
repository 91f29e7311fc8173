// zimbrel --idle: the session's sources are watched on a thread of their
// own, and the main thread waits for the figure to be wanted, shows it on
// surfaces opened for the occasion, and closes them again when it is no
// longer wanted, so that nothing of a picture is held while it waits.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/idle/sessions.h"
#include "shell/idle/watch.h"
#include "shell/posix/message_queue.h"
#include "shell/run.h"
#include "shell/window_backend.h"
#include "shell/window_system.h"

namespace zimbrel {
namespace {

enum class Waited { kWanted, kSignal, kEnded };

// Waits until the figure is wanted, a signal comes or the session ends.
Waited WaitForIdle(window_system::MessageQueue& queue, idle::Watch& watch) {
  for (;;) {
    if (window_system::SignalReceived()) return Waited::kSignal;
    watch.Clear();
    if (watch.Ended()) return Waited::kEnded;
    if (watch.Wanted()) return Waited::kWanted;
    pollfd fds[] = {{queue.fd(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return Waited::kEnded;
    while (queue.Take()) {
    }
  }
}

// One saver a session: a second one (an autostart entry and a user unit
// both enabled) would show a second figure over the first. A lock in the
// session's runtime folder, named after its display, held as long as the
// process lives. False when another process holds it; true also where
// there is no runtime folder to keep it in.
bool FirstInSession() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return true;
  std::string display;
  if (window_system::WaylandSocketExists()) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    display = name != nullptr && *name != '\0' ? name : "wayland-socket";
  } else if (const char* name = std::getenv("DISPLAY"); name != nullptr) {
    display = name;
  }
  for (char& c : display) {
    if (c == '/') c = '_';
  }
  const std::string path = std::string(runtime) + "/zimbrel-idle-" + display + ".lock";
  // Left open for the life of the process: the lock goes with it.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

}  // namespace

int RunIdle(const Options& options) {
  if (!FirstInSession()) {
    ReportError("zimbrel --idle is already running in this session");
    return 1;
  }
  // Signals are taken from here on; each display's own queue takes them
  // while it is open.
  window_system::MessageQueue queue;
  if (!queue.ok()) {
    ReportError("cannot make a pipe for signals");
    return 1;
  }
  std::string error;
  auto sources = idle::OpenSessionSources(options.idle, error);
  if (sources.empty()) {
    ReportError(error);
    return 1;
  }
  idle::Watch watch(std::move(sources), options.idle);
  if (!watch.Start(error)) {
    ReportError(error);
    return 1;
  }
  for (;;) {
    switch (WaitForIdle(queue, watch)) {
      case Waited::kSignal:
      case Waited::kEnded:
        return 0;
      case Waited::kWanted:
        break;
    }
    window_system::Failure failure = window_system::Failure::kNoDisplay;
    std::unique_ptr<window_system::Display> display =
        window_system::OpenSaverSurfaces(error, failure);
    if (display == nullptr) {
      // The display going at the session's end is no fault.
      if (failure == window_system::Failure::kNoDisplay) return 0;
      ReportError(error);
      return 1;
    }
    // A signal that came while the surfaces were being made.
    if (window_system::SignalReceived()) return 0;
    if (!watch.Show(display.get())) continue;
    bool lost = false;
    error = ShowFigure(*display, options, lost);
    watch.Hidden();
    display.reset();
    if (window_system::SignalReceived() || lost) return 0;
    if (!error.empty()) {
      ReportError(error);
      return 1;
    }
  }
}

}  // namespace zimbrel

// What tells zimbrel --idle that the session has gone idle, that it is in
// use again, and that something keeps the screen awake: a Wayland
// compositor's idle notices, GNOME's idle monitor on the session bus, the X
// server's screen-saver extension, and the inhibitors players take. Each is
// a Source; one thread waits on all of them (shell/idle/watch.cpp).
#pragma once

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zimbrel::idle {

enum class Event {
  kIdle,       // no input for the whole timeout
  kActive,     // input again, after kIdle
  kInhibited,  // something keeps the screen awake from now on
  kReleased,   // nothing keeps it awake any more, after kInhibited
};

// What a source waits on before it is dispatched again.
struct Wait {
  std::vector<pollfd> fds;
  int timeout_ms = -1;  // dispatch after this long even if nothing came; -1: never
};

// One source of events, used by one thread. The first kIdle comes once the
// session has had no input for the timeout, counted from the source's
// opening at the latest; after it, the first input brings kActive, and the
// next whole timeout without input kIdle again. kInhibited and kReleased
// alternate, starting with kInhibited.
class Source {
 public:
  virtual ~Source() = default;

  // Sends what is to be sent, and says what to wait on.
  virtual Wait Prepare() = 0;

  // Reads what came once something in Prepare's wait was ready or its time
  // ran out, and appends what changed to `events`. False once the session
  // is gone (the connection closed): the watch then ends.
  virtual bool Dispatch(std::vector<Event>& events) = 0;

  // The figure was taken away by input that the source did not report (a
  // compositor may hold its notices back while a player keeps the screen
  // awake). A source that would not report idleness again until it sees
  // more input starts the timeout again from now, and appends kActive.
  virtual void Restart(std::vector<Event>& /*events*/) {}
};

using Timeout = std::chrono::milliseconds;

}  // namespace zimbrel::idle

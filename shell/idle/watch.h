// The thread that waits on the session's idle sources for zimbrel --idle,
// and what it tells the main thread: whether the figure is wanted, and
// when the session has ended. While the figure is shown it asks the display
// to end its loop as soon as the figure is no longer wanted.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/idle/saver_state.h"
#include "shell/idle/source.h"
#include "shell/window_system.h"

namespace zimbrel::idle {

class Watch {
 public:
  Watch(std::vector<std::unique_ptr<Source>> sources, Timeout timeout);
  // Stops the thread and closes the sources.
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Starts the thread. False, with the reason in `error`, when it cannot.
  bool Start(std::string& error);

  // Readable when Wanted or Ended may have changed; Clear empties it.
  int fd() const { return notify_fd_; }
  void Clear();

  bool Wanted();
  // A source's session has gone (its connection closed).
  bool Ended();

  // Lets the figure be shown on `display` while it is still wanted: from
  // now until Hidden, the end of the figure's time posts kQuit to it.
  // False, and nothing to show, when it is no longer wanted.
  bool Show(window_system::Display* display);
  // The shown display's loop has ended. While the figure was still wanted,
  // the surfaces saw the input first: the figure then waits for the
  // session's next idle, and the sources start their timeout again.
  void Hidden();

 private:
  void Run(std::stop_token stop);
  void Notify();

  std::vector<std::unique_ptr<Source>> sources_;
  int notify_fd_ = -1;  // eventfd, written by the thread
  int wake_fd_ = -1;    // eventfd, wakes the thread to stop
  std::mutex mutex_;
  SaverState state_;
  bool ended_ = false;
  bool restart_due_ = false;  // the sources are to start their timeout again
  window_system::Display* shown_ = nullptr;
  std::jthread thread_;
};

}  // namespace zimbrel::idle

// The main thread's queue of posted messages, which a display's wait
// watches beside its connection: a message posted from the worker, or a
// SIGINT or SIGTERM, wakes it through a pipe.
#pragma once

#include <signal.h>

#include <deque>
#include <mutex>
#include <optional>

#include "shell/window_system.h"

namespace zimbrel::window_system {

class MessageQueue {
 public:
  // Opens the pipe and routes SIGINT and SIGTERM here, as kDestroy; only
  // the newest queue does, until it goes and the one before it has them
  // again.
  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  bool ok() const { return pipe_[0] >= 0; }
  // Readable when a message waits; to poll beside the display's connection.
  int fd() const { return pipe_[0]; }

  // Safe from any thread.
  void Post(Message message);
  // The oldest message, a signal first; empties the pipe once nothing
  // waits.
  std::optional<Message> Take();

 private:
  int pipe_[2] = {-1, -1};
  int previous_wake_ = -1;
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  std::mutex mutex_;
  std::deque<Message> posted_;
};

// Whether a SIGINT or SIGTERM has come since the program started.
bool SignalReceived();

}  // namespace zimbrel::window_system

// MessageQueue: a deque under a mutex for messages, a pipe to wake the wait,
// and the signal handler that turns SIGINT and SIGTERM into kDestroy.
#include "shell/posix/message_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zimbrel::window_system {
namespace {

// Written by the signal handler, read by Take.
int wake_pipe_write = -1;
volatile sig_atomic_t signalled = 0;
volatile sig_atomic_t ever_signalled = 0;

void OnSignal(int) {
  signalled = 1;
  ever_signalled = 1;
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] const ssize_t written = write(wake_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

MessageQueue::MessageQueue() {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  previous_wake_ = wake_pipe_write;
  wake_pipe_write = pipe_[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous_int_);
  sigaction(SIGTERM, &action, &previous_term_);
}

MessageQueue::~MessageQueue() {
  if (pipe_[0] < 0) return;
  sigaction(SIGINT, &previous_int_, nullptr);
  sigaction(SIGTERM, &previous_term_, nullptr);
  wake_pipe_write = previous_wake_;
  // A signal taken here but not yet read is the outer queue's to read.
  if (signalled && previous_wake_ >= 0) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = write(previous_wake_, &byte, 1);
  }
  close(pipe_[0]);
  close(pipe_[1]);
}

void MessageQueue::Post(Message message) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(message);
  }
  const char byte = 'p';
  [[maybe_unused]] const ssize_t written = write(pipe_[1], &byte, 1);
}

std::optional<Message> MessageQueue::Take() {
  if (signalled) {
    signalled = 0;
    return Message{MessageType::kDestroy};
  }
  std::lock_guard lock(mutex_);
  if (posted_.empty()) {
    // Emptied under the lock, so that a byte written for a message posted
    // after this look is never read away.
    char bytes[64];
    while (read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    // A signal that came while the pipe was emptied.
    if (signalled) {
      signalled = 0;
      return Message{MessageType::kDestroy};
    }
    return std::nullopt;
  }
  const Message message = posted_.front();
  posted_.pop_front();
  return message;
}

bool SignalReceived() { return ever_signalled != 0; }

}  // namespace zimbrel::window_system

/*
 * Runs every source on a jthread of its own. Each pass gathers each source's Prepare wait and a
 * wake eventfd into one poll. It dispatches the sources that are ready or due and applies their
 * events to the SaverState under the mutex. The main thread reads that state through Wanted,
 * Ended, Show and Hidden, and sleeps on notify_fd_, which the thread signals when Wanted flips or
 * the session ends. Start makes both eventfds and the thread, so it comes before the others.
 */
#include "shell/idle/watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zimbrel::idle {
namespace {

using Clock = SaverState::Clock;

// Adds one to the eventfd's counter, which wakes any poll on it; the write's result is ignored.
void Signal(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

// One read returns and resets the whole counter; with EFD_NONBLOCK an empty counter fails the read
// instead of blocking.
void Drain(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

// Rounded up so that poll does not wake just before `when`: 1.2 ms left gives 2, a time already
// past gives 0, and the clamp to 2^30 keeps the result within int.
int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

Watch::Watch(std::vector<std::unique_ptr<Source>> sources, Timeout timeout)
    : sources_(std::move(sources)), state_(timeout) {}

// The stop is requested and wake_fd_ signalled, so that the thread leaves poll and sees it at
// once.
Watch::~Watch() {
  if (thread_.joinable()) {
    thread_.request_stop();
    Signal(wake_fd_);
    thread_.join();
  }
  // The sources close their connections on the main thread, once the
  // thread that used them has gone.
  sources_.clear();
  if (notify_fd_ >= 0) close(notify_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool Watch::Start(std::string& error) {
  notify_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (notify_fd_ < 0 || wake_fd_ < 0) {
    error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
    return false;
  }
  // SIGINT and SIGTERM are for the main thread, which waits on them.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // A new thread inherits the mask in force when it is made, so it is made with these blocked, and
  // the main thread's mask is restored after.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void Watch::Clear() { Drain(notify_fd_); }

bool Watch::Wanted() {
  std::lock_guard lock(mutex_);
  return !ended_ && state_.Wanted(Clock::now());
}

bool Watch::Ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool Watch::Show(window_system::Display* display) {
  std::lock_guard lock(mutex_);
  if (ended_ || !state_.Wanted(Clock::now())) return false;
  shown_ = display;
  return true;
}

void Watch::Hidden() {
  std::lock_guard lock(mutex_);
  // Still wanted when the figure went away means the surfaces saw input that no source reported.
  if (shown_ != nullptr && !ended_ && state_.Wanted(Clock::now())) {
    state_.Dismiss();
    restart_due_ = true;
    Signal(wake_fd_);
  }
  shown_ = nullptr;
}

void Watch::Notify() { Signal(notify_fd_); }

void Watch::Run(std::stop_token stop) {
  // Where each source's descriptors start in the poll list, and when it is
  // due even if none of them is ready.
  struct Slot {
    std::size_t first = 0;
    std::size_t count = 0;
    std::optional<Clock::time_point> due;
  };
  std::vector<Slot> slots(sources_.size());
  bool wanted = false;
  while (!stop.stop_requested()) {
    // wake_fd_ is always index 0; each slot covers its source's descriptors after it.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
    auto now = Clock::now();
    std::optional<Clock::time_point> next;
    const auto earliest = [&next](Clock::time_point when) {
      if (!next || when < *next) next = when;
    };
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Wait wait = sources_[i]->Prepare();
      slots[i] = {fds.size(), wait.fds.size(), std::nullopt};
      fds.insert(fds.end(), wait.fds.begin(), wait.fds.end());
      if (wait.timeout_ms >= 0) {
        slots[i].due = now + std::chrono::milliseconds(wait.timeout_ms);
        earliest(*slots[i].due);
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (const auto change = state_.NextChange(now)) earliest(*change);
    }
    // With no due time from any source or pause, poll waits without end.
    const int timeout_ms = next ? MillisecondsUntil(*next, now) : -1;
    if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) Drain(wake_fd_);
    if (stop.stop_requested()) break;

    now = Clock::now();
    std::vector<Event> events;
    bool gone = false;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const Slot& slot = slots[i];
      const bool ready = std::any_of(fds.begin() + slot.first,
                                     fds.begin() + slot.first + slot.count,
                                     [](const pollfd& fd) { return fd.revents != 0; });
      // A source is dispatched only when one of its descriptors is ready or its own timeout has
      // run out.
      if (!ready && !(slot.due && now >= *slot.due)) continue;
      if (!sources_[i]->Dispatch(events)) gone = true;
    }

    std::lock_guard lock(mutex_);
    if (restart_due_) {
      restart_due_ = false;
      // Restart runs before the events are applied, so a kActive it appends clears the dismissal
      // in this same pass.
      for (const auto& source : sources_) source->Restart(events);
    }
    for (const Event event : events) state_.Apply(event, now);
    ended_ = gone;
    const bool wanted_now = !gone && state_.Wanted(now);
    // A figure on show is told to quit as soon as it is no longer wanted.
    if (shown_ != nullptr && !wanted_now) shown_->Post({window_system::MessageType::kQuit});
    // The main thread is woken only when Wanted changes or the session ends, not on every event.
    if (gone || wanted_now != wanted) Notify();
    wanted = wanted_now;
    if (gone) return;
  }
}

}  // namespace zimbrel::idle

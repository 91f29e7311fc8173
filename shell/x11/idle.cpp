// The X server's idle time as an idle Source, through the screen-saver
// extension. The server's own saver timer, set to the timeout while the
// source is open, tells when the session went idle and when it is in use
// again, as notices on the connection: nothing is polled. A player keeps
// the screen awake by suspending that saver, which no client can read
// back: the idle time goes on growing and the state stays off. So a timer
// that should have turned the saver on by now and did not is a suspension.
// Once the last suspension is lifted, the server starts the whole timeout
// again (the idle time restarts from 0), and the saver coming on then
// tells both that the suspension is over and that the session is idle.
#include "shell/idle/x11_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "shell/x11/image.h"

namespace zimbrel::idle {
namespace {

using Clock = std::chrono::steady_clock;

// How long after the moment the server's timer should have turned its
// saver on the source looks whether it did: the server checks its timers
// between requests, and its notice takes a moment to come.
constexpr std::chrono::milliseconds kGrace{500};

class X11Idle final : public Source {
 public:
  ~X11Idle() override;
  bool Open(Timeout timeout, std::string& missing);
  Wait Prepare() override;
  bool Dispatch(std::vector<Event>& events) override;

 private:
  static void OnLost(::Display*, void* self) { static_cast<X11Idle*>(self)->lost_ = true; }
  void SetServerTimer();
  void SaverOn(std::vector<Event>& events);
  void SaverOff();
  void Check(std::vector<Event>& events);

  ::Display* display_ = nullptr;
  ::Window root_ = 0;
  int event_base_ = 0;
  XScreenSaverInfo* info_ = nullptr;
  int seconds_ = 0;  // the timeout, as the server counts it
  Clock::time_point opened_;
  // What the user had set, put back on closing.
  int user_timeout_ = 0;
  int user_interval_ = 0;
  int user_blanking_ = 0;
  int user_exposures_ = 0;
  bool timer_set_ = false;  // the user's settings are to be put back
  bool idle_ = false;
  bool inhibited_ = false;
  std::optional<Clock::time_point> check_at_;  // when the saver is due on
  bool lost_ = false;
};

X11Idle::~X11Idle() {
  if (info_ != nullptr) XFree(info_);
  if (display_ == nullptr) return;
  if (timer_set_ && !lost_) {
    // A saver that is on when its window is taken away turns into the
    // server's own, which blanks the screen whatever the user's settings
    // say: it is turned off first, as input would.
    if (idle_) XForceScreenSaver(display_, ScreenSaverReset);
    XScreenSaverSelectInput(display_, root_, 0);
    XScreenSaverUnsetAttributes(display_, root_);
    XSetScreenSaver(display_, user_timeout_, user_interval_, user_blanking_,
                    user_exposures_);
    XSync(display_, False);
  }
  // A lost connection is not closed: Xlib would try to send on it, and its
  // session has ended, and the program with it.
  if (!lost_) XCloseDisplay(display_);
}

bool X11Idle::Open(Timeout timeout, std::string& missing) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    missing = "no X display (DISPLAY is unset)";
    return false;
  }
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    missing = std::string("no X display (cannot reach DISPLAY=") + name + ")";
    return false;
  }
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display_, &event_base_, &error_base)) {
    missing = "the X server has no MIT-SCREEN-SAVER extension";
    return false;
  }
  window_system::OnConnectionLost(display_, OnLost, this);
  root_ = DefaultRootWindow(display_);
  info_ = XScreenSaverAllocInfo();
  seconds_ = std::max<int>(1, static_cast<int>((timeout.count() + 999) / 1000));
  XGetScreenSaver(display_, &user_timeout_, &user_interval_, &user_blanking_,
                  &user_exposures_);
  // The saver the server turns on is a window of no size that shows
  // nothing: the server neither blanks the screen nor draws its pattern
  // over the program's windows. Another client may have made its own saver
  // window already (the request then fails); the server shows that one.
  XSetWindowAttributes nothing{};
  XScreenSaverSetAttributes(display_, root_, 0, 0, 1, 1, 0, 0, InputOnly,
                            static_cast<Visual*>(CopyFromParent), 0, &nothing);
  XScreenSaverSelectInput(display_, root_, ScreenSaverNotifyMask);
  timer_set_ = true;
  SetServerTimer();
  opened_ = Clock::now();
  // The first look comes at once: the saver may be on already.
  check_at_ = opened_;
  return !lost_;
}

// No cycling and no blanking: the program draws its own saver. Set again
// whenever something (a desktop's settings daemon) changed it.
void X11Idle::SetServerTimer() {
  XSetScreenSaver(display_, seconds_, 0, DontPreferBlanking, user_exposures_);
  XFlush(display_);
}

Wait X11Idle::Prepare() {
  Wait wait;
  wait.fds.push_back({ConnectionNumber(display_), POLLIN, 0});
  if (check_at_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*check_at_ - Clock::now());
    wait.timeout_ms = static_cast<int>(std::max<long long>(0, left.count()));
  }
  return wait;
}

bool X11Idle::Dispatch(std::vector<Event>& events) {
  // The server gone is seen before Xlib reads the connection.
  if (!lost_ && window_system::ConnectionClosed(display_)) lost_ = true;
  while (!lost_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != event_base_ + ScreenSaverNotify) continue;
    const auto& notice = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
    if (notice.state == ScreenSaverOn) {
      SaverOn(events);
    } else if (notice.state == ScreenSaverOff) {
      SaverOff();
      if (idle_) events.push_back(Event::kActive);
      idle_ = false;
    }
  }
  if (!lost_ && check_at_ && Clock::now() >= *check_at_) Check(events);
  return !lost_;
}

void X11Idle::SaverOn(std::vector<Event>& events) {
  check_at_.reset();
  if (inhibited_) events.push_back(Event::kReleased);
  inhibited_ = false;
  if (!idle_) events.push_back(Event::kIdle);
  idle_ = true;
}

// Input turned the saver off, and the server's timer starts again from
// now.
void X11Idle::SaverOff() { check_at_ = Clock::now() + std::chrono::seconds(seconds_) + kGrace; }

// The saver should be on by now: it is, or the timer was changed, or the
// input came later than last seen, or a suspension holds it off.
void X11Idle::Check(std::vector<Event>& events) {
  check_at_.reset();
  if (!XScreenSaverQueryInfo(display_, root_, info_)) return;
  if (info_->state == ScreenSaverOn) {
    SaverOn(events);
    return;
  }
  int timeout = 0;
  int interval = 0;
  int blanking = 0;
  int exposures = 0;
  XGetScreenSaver(display_, &timeout, &interval, &blanking, &exposures);
  const auto now = Clock::now();
  const auto whole = std::chrono::seconds(seconds_);
  if (timeout != seconds_) {
    // Taken as the user's new setting, to put back on closing.
    user_timeout_ = timeout;
    user_interval_ = interval;
    user_blanking_ = blanking;
    user_exposures_ = exposures;
    SetServerTimer();
    check_at_ = now + whole + kGrace;
    return;
  }
  const auto idle = std::chrono::milliseconds(info_->idle);
  if (idle >= whole && now >= opened_ + whole) {
    // Held off: only the saver coming on tells that the hold is over.
    if (!inhibited_) events.push_back(Event::kInhibited);
    inhibited_ = true;
    return;
  }
  check_at_ = std::max(now - idle, opened_) + whole + kGrace;
}

}  // namespace

std::unique_ptr<Source> OpenX11Idle(Timeout timeout, std::string& missing) {
  auto source = std::make_unique<X11Idle>();
  if (!source->Open(timeout, missing)) {
    if (missing.empty()) missing = "lost the X display";
    return nullptr;
  }
  return source;
}

}  // namespace zimbrel::idle

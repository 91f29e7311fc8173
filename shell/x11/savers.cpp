// The screen saver's windows on an X display: one window per monitor,
// above everything else and past the window manager, showing the picture at
// the monitor's size; monitors that come and go while shown get and lose
// theirs. The keyboard and the pointer are taken, the cursor hidden, and any
// key, any button or a moving pointer ends the program, as a saver ends.
#include "shell/posix/message_queue.h"
#include "shell/window_backend.h"

// After the program's own headers: Xlib defines macros such as None and
// Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "shell/x11/image.h"
#include "shell/x11/pixels.h"

namespace zimbrel::window_system {
namespace {

// How often, and how far apart, a grab that another client holds (an open
// menu, a drag) is tried again before the windows go on without it.
constexpr int kGrabTries = 30;
constexpr int kGrabIntervalMs = 100;

// How far the pointer may move, across or down, before it counts: a mouse
// on a shaking desk does not end the saver.
constexpr int kStillPixels = 5;

// A monitor as RandR names it (0 for the whole screen when it names none).
struct Monitor {
  Atom name = 0;
  int x = 0;
  int y = 0;
  Size size;
};

struct Saver {
  SurfaceId id = 0;
  Monitor monitor;
  Window window = 0;
  X11Image image;
};

class X11Savers final : public Display {
 public:
  ~X11Savers() override;
  bool Open(std::string& error, Failure& failure);

  bool Show(std::string& error) override;
  std::vector<SurfaceId> Surfaces() override;
  Size SurfaceSize(SurfaceId surface) override;
  int RefreshIntervalMs() override { return 16; }
  std::string LostReason() override { return "lost the X display " + name_; }
  bool NextMessage(int timeout_ms, Message& message) override;
  void Post(Message message) override { queue_.Post(message); }
  void Copy(SurfaceId surface, const FrameBuffer& frame, Rect region) override;
  void Present(SurfaceId surface) override;

 private:
  // The connection is gone: the savers end, as they do on input.
  static void OnLost(::Display*, void* self) {
    auto& savers = *static_cast<X11Savers*>(self);
    savers.lost_ = true;
    savers.queue_.Post({MessageType::kDestroy});
  }
  std::vector<Monitor> Monitors();
  void FollowMonitors();
  void AddSaver(const Monitor& monitor);
  void DestroyWindow(Saver& saver);
  bool Grabbed() const { return keyboard_grabbed_ && pointer_grabbed_; }
  void Grab();
  void Handle(XEvent& event);

  std::string name_;
  ::Display* display_ = nullptr;
  ::Window root_ = 0;
  X11Visual visual_;
  X11Pixels pixels_;
  GC gc_ = nullptr;
  Cursor blank_ = 0;
  bool randr_ = false;  // knows monitors (RandR 1.5)
  int randr_events_ = 0;
  std::map<SurfaceId, Saver> savers_;
  SurfaceId next_id_ = 1;
  bool shown_ = false;
  bool keyboard_grabbed_ = false;
  bool pointer_grabbed_ = false;
  int grab_tries_left_ = 0;
  int pointer_x_ = 0;  // where the pointer was when the windows came
  int pointer_y_ = 0;
  bool lost_ = false;
  MessageQueue queue_;
};

X11Savers::~X11Savers() {
  if (display_ == nullptr) return;
  for (auto& [id, saver] : savers_) DestroyWindow(saver);
  pixels_.Release();
  if (!lost_) {
    // Also by closing; said here so that the input is back at once.
    XUngrabKeyboard(display_, CurrentTime);
    XUngrabPointer(display_, CurrentTime);
    if (blank_ != 0) XFreeCursor(display_, blank_);
    if (visual_.own_colormap) XFreeColormap(display_, visual_.colormap);
  }
  // Also on a lost connection: the request goes nowhere, and the GC's own
  // memory is freed.
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

bool X11Savers::Open(std::string& error, Failure& failure) {
  failure = Failure::kNoDisplay;
  if (!queue_.ok()) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  display_ = OpenNamedDisplay(name_, error);
  if (display_ == nullptr) return false;
  failure = Failure::kNoWindow;
  OnConnectionLost(display_, OnLost, this);
  root_ = DefaultRootWindow(display_);
  visual_ = ChooseVisual(display_, DefaultScreen(display_));
  if (!pixels_.Choose(display_, visual_.visual, visual_.depth, visual_.colormap, error)) {
    return false;
  }
  int error_base = 0;
  int major = 0;
  int minor = 0;
  randr_ = XRRQueryExtension(display_, &randr_events_, &error_base) &&
           XRRQueryVersion(display_, &major, &minor) && (major > 1 || minor >= 5);
  // Monitors change with the screen's size, with its outputs and their
  // CRTCs, and when a client sets one (RandR 1.5 has no event of its own
  // for that: the X server sends the root a ConfigureNotify).
  if (randr_) {
    XRRSelectInput(display_, root_,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  XSelectInput(display_, root_, StructureNotifyMask);
  // A cursor of one transparent pixel: nothing shows over the picture.
  static const char kNoBits[1] = {0};
  const Pixmap bits = XCreateBitmapFromData(display_, root_, kNoBits, 1, 1);
  XColor black{};
  blank_ = XCreatePixmapCursor(display_, bits, bits, &black, &black, 0, 0);
  XFreePixmap(display_, bits);
  gc_ = XCreateGC(display_, root_, 0, nullptr);
  for (const Monitor& monitor : Monitors()) AddSaver(monitor);
  return true;
}

// The active monitors, or the whole screen where RandR names none.
std::vector<Monitor> X11Savers::Monitors() {
  std::vector<Monitor> monitors;
  if (randr_) {
    int count = 0;
    XRRMonitorInfo* found = XRRGetMonitors(display_, root_, True, &count);
    for (int i = 0; i < count; ++i) {
      if (found[i].width <= 0 || found[i].height <= 0) continue;
      monitors.push_back(
          {found[i].name, found[i].x, found[i].y, {found[i].width, found[i].height}});
    }
    if (found != nullptr) XRRFreeMonitors(found);
  }
  if (monitors.empty()) {
    const int screen = DefaultScreen(display_);
    monitors.push_back(
        {0, 0, 0, {DisplayWidth(display_, screen), DisplayHeight(display_, screen)}});
  }
  return monitors;
}

void X11Savers::AddSaver(const Monitor& monitor) {
  Saver& saver = savers_[next_id_];
  saver.id = next_id_++;
  saver.monitor = monitor;
  XSetWindowAttributes attributes{};
  // Past the window manager, which would frame, place or stack it.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
  if (visual_.visual != DefaultVisual(display_, DefaultScreen(display_))) {
    attributes.background_pixel = 0;  // black in the TrueColor visual chosen
  }
  attributes.border_pixel = 0;
  attributes.colormap = visual_.colormap;
  attributes.cursor = blank_;
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | PointerMotionMask;
  saver.window = XCreateWindow(
      display_, root_, monitor.x, monitor.y, monitor.size.width, monitor.size.height, 0,
      visual_.depth, InputOutput, visual_.visual,
      CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWCursor | CWEventMask,
      &attributes);
  XClassHint class_hint{const_cast<char*>("zimbrel"), const_cast<char*>("Zimbrel")};
  XSetClassHint(display_, saver.window, &class_hint);
  if (shown_) {
    XMapRaised(display_, saver.window);
    XFlush(display_);
  }
}

void X11Savers::DestroyWindow(Saver& saver) {
  saver.image.Release();
  if (!lost_) XDestroyWindow(display_, saver.window);
}

// RandR told of a change: each monitor that is still there keeps its window,
// moved and sized to it; the others' windows go, and new monitors get one.
void X11Savers::FollowMonitors() {
  const std::vector<Monitor> monitors = Monitors();
  for (auto it = savers_.begin(); it != savers_.end();) {
    const auto same = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) {
      return m.name == it->second.monitor.name;
    });
    if (same != monitors.end()) {
      ++it;
      continue;
    }
    const SurfaceId gone = it->first;
    DestroyWindow(it->second);
    it = savers_.erase(it);
    queue_.Post({MessageType::kSurfaceGone, gone});
  }
  for (const Monitor& monitor : monitors) {
    const auto kept = std::find_if(savers_.begin(), savers_.end(), [&](const auto& entry) {
      return entry.second.monitor.name == monitor.name;
    });
    if (kept == savers_.end()) {
      AddSaver(monitor);
      queue_.Post({MessageType::kResize, next_id_ - 1});
      continue;
    }
    Saver& saver = kept->second;
    const bool resized = !(saver.monitor.size == monitor.size);
    if (resized || saver.monitor.x != monitor.x || saver.monitor.y != monitor.y) {
      XMoveResizeWindow(display_, saver.window, monitor.x, monitor.y, monitor.size.width,
                        monitor.size.height);
    }
    saver.monitor = monitor;
    if (resized) queue_.Post({MessageType::kResize, saver.id});
  }
}

bool X11Savers::Show(std::string&) {
  if (shown_) return true;
  shown_ = true;
  for (auto& [id, saver] : savers_) XMapRaised(display_, saver.window);
  XSync(display_, False);
  ::Window root = 0;
  ::Window child = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, root_, &root, &child, &pointer_x_, &pointer_y_, &x, &y, &mask);
  grab_tries_left_ = kGrabTries;
  Grab();
  // Made while the worker draws, rather than at the first copy, which
  // holds the frame's mutex.
  for (auto& [id, saver] : savers_) {
    saver.image.Make(display_, visual_.visual, visual_.depth, saver.monitor.size);
  }
  return true;
}

// Keys and buttons come to the first window whichever monitor the pointer
// is on; the windows are mapped and viewable by now, as grabs need.
void X11Savers::Grab() {
  if (savers_.empty()) return;
  const ::Window window = savers_.begin()->second.window;
  if (!keyboard_grabbed_) {
    keyboard_grabbed_ = XGrabKeyboard(display_, window, False, GrabModeAsync, GrabModeAsync,
                                      CurrentTime) == GrabSuccess;
  }
  if (!pointer_grabbed_) {
    pointer_grabbed_ =
        XGrabPointer(display_, window, False, ButtonPressMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, blank_, CurrentTime) == GrabSuccess;
  }
}

std::vector<SurfaceId> X11Savers::Surfaces() {
  std::vector<SurfaceId> surfaces;
  for (const auto& [id, saver] : savers_) surfaces.push_back(id);
  return surfaces;
}

Size X11Savers::SurfaceSize(SurfaceId surface) {
  const auto found = savers_.find(surface);
  return found != savers_.end() ? found->second.monitor.size : Size{};
}

bool X11Savers::NextMessage(int timeout_ms, Message& message) {
  for (;;) {
    if (const std::optional<Message> posted = queue_.Take()) {
      message = *posted;
      return true;
    }
    if (!lost_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Handle(event);
      continue;
    }
    // A lost connection stays readable: only the queue is watched then.
    pollfd ready[2] = {{queue_.fd(), POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}};
    const bool grabbing = shown_ && !Grabbed() && grab_tries_left_ > 0 && !lost_;
    const int wait_ms = grabbing && (timeout_ms < 0 || timeout_ms > kGrabIntervalMs)
                            ? kGrabIntervalMs
                            : timeout_ms;
    const int got = poll(ready, lost_ ? 1 : 2, wait_ms);
    if (got == 0 && grabbing) {
      --grab_tries_left_;
      Grab();
      continue;
    }
    if (got == 0) return false;
    if (got < 0 && errno != EINTR) return false;
  }
}

void X11Savers::Handle(XEvent& event) {
  switch (event.type) {
    case Expose:
      // Only the last of a series: the whole picture is copied anyway.
      if (event.xexpose.count != 0) return;
      for (const auto& [id, saver] : savers_) {
        if (saver.window == event.xexpose.window) queue_.Post({MessageType::kPaint, id});
      }
      return;
    case KeyPress:
    case ButtonPress:
      queue_.Post({MessageType::kDestroy});
      return;
    case MotionNotify:
      if (std::abs(event.xmotion.x_root - pointer_x_) > kStillPixels ||
          std::abs(event.xmotion.y_root - pointer_y_) > kStillPixels) {
        queue_.Post({MessageType::kDestroy});
      }
      return;
    case ConfigureNotify:
      if (event.xconfigure.window != root_) return;
      if (randr_) XRRUpdateConfiguration(&event);
      FollowMonitors();
      return;
    default:
      if (randr_ && (event.type == randr_events_ + RRScreenChangeNotify ||
                     event.type == randr_events_ + RRNotify)) {
        XRRUpdateConfiguration(&event);
        FollowMonitors();
      }
      return;
  }
}

void X11Savers::Copy(SurfaceId surface, const FrameBuffer& frame, Rect region) {
  const auto found = savers_.find(surface);
  if (found == savers_.end() || lost_) return;
  Saver& saver = found->second;
  if (!saver.image.Fits(saver.monitor.size) &&
      !saver.image.Make(display_, visual_.visual, visual_.depth, saver.monitor.size)) {
    return;
  }
  saver.image.Store(pixels_, frame, region);
}

void X11Savers::Present(SurfaceId surface) {
  const auto found = savers_.find(surface);
  if (found == savers_.end() || lost_) return;
  found->second.image.Put(found->second.window, gc_);
}

}  // namespace

std::unique_ptr<Display> OpenX11Savers(std::string& error, Failure& failure) {
  auto savers = std::make_unique<X11Savers>();
  if (!savers->Open(error, failure)) return nullptr;
  return savers;
}

}  // namespace zimbrel::window_system

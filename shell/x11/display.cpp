// Every X11 window the picture is shown in, through Xlib and shared memory:
// the program's own full-screen window, and a window that a screen saver
// gives (or the root window). One connection, one window, one surface.
#include "shell/posix/message_queue.h"
#include "shell/window_backend.h"

// After the program's own headers: Xlib defines macros such as None and
// Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/x11/image.h"
#include "shell/x11/pixels.h"

namespace zimbrel::window_system {
namespace {

constexpr SurfaceId kSurface = 1;

// How often, and how far apart, a window that is not yet mapped, or has not
// yet had the keyboard, is asked for again.
constexpr int kRequests = 30;
constexpr int kRequestIntervalMs = 100;

// The display named in messages, also from the handler below.
std::string display_name;

// The connection is gone (the server ended or was killed). The program
// says so in its own words instead of Xlib's, and exit() joins the workers
// on its way out, before their frame buffers go.
void OnLostConnection(::Display*, void*) {
  std::fprintf(stderr, "zimbrel: lost the X display %s\n", display_name.c_str());
  std::exit(1);
}

// The keys that are the window system's own: F10 and Alt, alone or with
// another key. They do not end the program.
bool IsSystemKey(XKeyEvent& key) {
  if (key.state & Mod1Mask) return true;
  switch (XLookupKeysym(&key, 0)) {
    case XK_F10:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Mode_switch:
    case XK_ISO_Level3_Shift:
      return true;
    default:
      return false;
  }
}

class X11Display final : public Display {
 public:
  ~X11Display() override;

  bool Connect(std::string& error, Failure& failure);
  bool CreateOwnWindow(std::string& error);
  bool TakeGivenWindow(unsigned long id, std::string& error);

  bool Show(std::string& error) override;
  std::vector<SurfaceId> Surfaces() override { return {kSurface}; }
  Size SurfaceSize(SurfaceId surface) override {
    return surface == kSurface && !destroyed_ ? size_ : Size{};
  }
  int RefreshIntervalMs() override { return 16; }
  std::string LostReason() override { return "lost the X display " + display_name; }
  bool NextMessage(int timeout_ms, Message& message) override;
  void Copy(SurfaceId surface, const FrameBuffer& frame, Rect region) override;
  void Present(SurfaceId surface) override;
  void Post(Message message) override { queue.Post(message); }

 private:
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }
  bool WindowManagerRunning();
  void AskAgain();
  void TakeKeyboard();
  MessageType Translate(XEvent& event);

  ::Display* display_ = nullptr;
  ::Window root_ = 0;
  ::Window window_ = 0;
  bool own_ = false;  // made here, and destroyed here
  Visual* visual_ = nullptr;
  int depth_ = 0;
  Colormap colormap_ = 0;
  bool own_colormap_ = false;
  X11Pixels pixels_;
  Cursor cursor_ = 0;
  GC gc_ = nullptr;
  Size size_;
  Atom delete_window_ = 0;
  Atom wm_check_ = 0;
  bool focused_ = false;  // has had the keyboard
  int requests_left_ = 0;  // asked again while unmapped or unfocused
  bool shown_ = false;
  bool mapped_ = false;
  bool destroyed_ = false;

  X11Image image_;
  // Messages posted from any thread, SIGINT and SIGTERM among them.
  MessageQueue queue;
};

X11Display::~X11Display() {
  if (display_ == nullptr) return;
  image_.Release();
  pixels_.Release();
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  if (own_ && window_ != 0) XDestroyWindow(display_, window_);
  if (cursor_ != 0) XFreeCursor(display_, cursor_);
  if (own_colormap_) XFreeColormap(display_, colormap_);
  XCloseDisplay(display_);
}

bool X11Display::Connect(std::string& error, Failure& failure) {
  failure = Failure::kNoDisplay;
  if (!queue.ok()) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  display_ = OpenNamedDisplay(display_name, error);
  if (display_ == nullptr) return false;
  failure = Failure::kNoWindow;
  OnConnectionLost(display_, OnLostConnection, nullptr);
  root_ = DefaultRootWindow(display_);
  wm_check_ = Intern("_NET_SUPPORTING_WM_CHECK");
  return true;
}

// A borderless window covering the screen, in a TrueColor visual where the
// screen has one of its depth, asked of the window manager full screen and
// off the taskbar and pager before it is mapped, as managers read it then.
bool X11Display::CreateOwnWindow(std::string& error) {
  const int screen = DefaultScreen(display_);
  size_ = {DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  const X11Visual chosen = ChooseVisual(display_, screen);
  visual_ = chosen.visual;
  depth_ = chosen.depth;
  colormap_ = chosen.colormap;
  own_colormap_ = chosen.own_colormap;
  if (!pixels_.Choose(display_, visual_, depth_, colormap_, error)) return false;

  XSetWindowAttributes attributes{};
  // No background: the first copy covers the window, and a resize shows
  // what was there until the new picture comes, not a flash of black.
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;  // a visual other than the root's needs one
  attributes.colormap = colormap_;
  attributes.event_mask = KeyPressMask | ButtonPressMask | ExposureMask |
                          StructureNotifyMask | FocusChangeMask;
  own_ = true;
  window_ = XCreateWindow(display_, root_, 0, 0, size_.width, size_.height, 0, depth_,
                          InputOutput, visual_,
                          CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask,
                          &attributes);

  XClassHint class_hint{const_cast<char*>("zimbrel"), const_cast<char*>("Zimbrel")};
  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  XSetWMProperties(display_, window_, nullptr, nullptr, nullptr, 0, nullptr, &wm_hints,
                   &class_hint);
  delete_window_ = Intern("WM_DELETE_WINDOW");
  XSetWMProtocols(display_, window_, &delete_window_, 1);
  const Atom states[] = {Intern("_NET_WM_STATE_FULLSCREEN"),
                         Intern("_NET_WM_STATE_SKIP_TASKBAR"),
                         Intern("_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(display_, window_, Intern("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 3);
  // For managers that know no full screen: no title bar and no border.
  const long no_decorations[5] = {2 /* decorations given */, 0, 0, 0, 0};
  const Atom motif_hints = Intern("_MOTIF_WM_HINTS");
  XChangeProperty(display_, window_, motif_hints, motif_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(no_decorations), 5);
  cursor_ = XCreateFontCursor(display_, XC_left_ptr);
  XDefineCursor(display_, window_, cursor_);
  // Until the window is mapped, the window manager's start-up is watched
  // (see PropertyNotify below).
  XSelectInput(display_, root_, PropertyChangeMask);
  gc_ = XCreateGC(display_, window_, 0, nullptr);
  return true;
}

bool X11Display::TakeGivenWindow(unsigned long id, std::string& error) {
  window_ = id != 0 ? id : root_;
  XWindowAttributes attributes{};
  last_x_error = 0;
  // Selected first, so that a destroy that comes after the check is heard.
  // Only what any number of clients may select on a window they share:
  // button presses, which only one may select, stay with the saver, as do
  // keys.
  XSelectInput(display_, window_, ExposureMask | StructureNotifyMask);
  char id_text[32];
  std::snprintf(id_text, sizeof id_text, "0x%lx", id);
  if (!XGetWindowAttributes(display_, window_, &attributes) || last_x_error != 0) {
    error = std::string("no window ") + id_text + " on DISPLAY=" + display_name;
    return false;
  }
  if (attributes.c_class == InputOnly) {
    error = std::string("window ") + id_text + " on DISPLAY=" + display_name +
            " is input-only and cannot show a picture";
    return false;
  }
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  colormap_ = attributes.colormap;
  size_ = {attributes.width, attributes.height};
  if (!pixels_.Choose(display_, visual_, depth_, colormap_, error)) return false;
  gc_ = XCreateGC(display_, window_, 0, nullptr);
  shown_ = mapped_ = true;
  return true;
}

bool X11Display::WindowManagerRunning() {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display_, root_, wm_check_, 0, 1, False, XA_WINDOW,
                                        &type, &format, &count, &left, &data) == Success &&
                     count == 1;
  if (data != nullptr) XFree(data);
  return found;
}

// A window manager that is starting up may take the request to map the
// window into a queue of its own and leave it there until some later event
// wakes it: openbox 3.6 reads its queue while it looks at the windows that
// are already there, the last thing it does before it waits for events,
// and tells nobody when that is. Others (mutter 43) map the window but give
// the keyboard to nobody when asked before they are ready. So until the
// window is mapped and has had the keyboard, the request is made again, now
// and then for a few seconds; a new request wakes the manager.
void X11Display::AskAgain() {
  if (!own_ || !shown_) return;
  if (!mapped_) {
    XMapRaised(display_, window_);
    XFlush(display_);
  } else if (!focused_) {
    TakeKeyboard();
  }
}

// The window is there to be looked at and ended with a key: it asks for the
// keyboard as a window that the user just started. A window manager decides
// (managers that guard against windows stealing the focus may give it only
// on request); without one, the program takes it itself.
void X11Display::TakeKeyboard() {
  if (!WindowManagerRunning()) {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    return;
  }
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window_;
  request.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
  request.xclient.format = 32;
  request.xclient.data.l[0] = 1;  // from an application
  request.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &request);
  XFlush(display_);
}

bool X11Display::Show(std::string&) {
  if (own_ && !shown_) {
    shown_ = true;
    requests_left_ = kRequests;
    XMapRaised(display_, window_);
    XFlush(display_);
  }
  // The image is made while the window manager maps the window and the
  // worker draws, rather than at the first copy, which holds the frame's
  // mutex and would keep the worker waiting (some 30 ms at 3840x2160).
  if (!image_.Fits(size_)) image_.Make(display_, visual_, depth_, size_);
  return true;
}

bool X11Display::NextMessage(int timeout_ms, Message& message) {
  for (;;) {
    if (const std::optional<Message> posted = queue.Take()) {
      message = *posted;
      return true;
    }
    if (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      message = {Translate(event), kSurface};
      return true;
    }
    pollfd ready[2] = {{ConnectionNumber(display_), POLLIN, 0}, {queue.fd(), POLLIN, 0}};
    const bool waiting = own_ && shown_ && !(mapped_ && focused_) && requests_left_ > 0;
    const int wait_ms = waiting && (timeout_ms < 0 || timeout_ms > kRequestIntervalMs)
                            ? kRequestIntervalMs
                            : timeout_ms;
    const int got = poll(ready, 2, wait_ms);
    if (got == 0 && waiting) {
      --requests_left_;
      AskAgain();
    }
    if (got == 0) return false;
    if (got < 0 && errno != EINTR) return false;
    // The X connection closing shows as readable; XPending then calls the
    // handler for a lost connection.
  }
}

MessageType X11Display::Translate(XEvent& event) {
  switch (event.type) {
    case Expose:
      // Only the last of a series: the whole picture is copied anyway.
      return event.xexpose.count == 0 ? MessageType::kPaint : MessageType::kOther;
    case ConfigureNotify:
      if (event.xconfigure.window != window_) return MessageType::kOther;
      if (size_ == Size{event.xconfigure.width, event.xconfigure.height}) {
        return MessageType::kOther;
      }
      size_ = {event.xconfigure.width, event.xconfigure.height};
      return MessageType::kResize;
    case MapNotify:
      if (event.xmap.window != window_) return MessageType::kOther;
      mapped_ = true;
      if (own_) {
        // Nothing more to watch: the root's properties change all the
        // time on a desktop, and would only wake the program.
        XSelectInput(display_, root_, NoEventMask);
        TakeKeyboard();
      }
      return MessageType::kOther;
    case PropertyNotify:
      // A window manager that announces itself after the window was asked
      // for may not have seen the request.
      if (event.xproperty.window == root_ && event.xproperty.atom == wm_check_) {
        AskAgain();
      }
      return MessageType::kOther;
    case FocusIn:
      if (event.xfocus.window == window_ && event.xfocus.detail != NotifyPointer) {
        focused_ = true;
      }
      return MessageType::kOther;
    case KeyPress:
      return IsSystemKey(event.xkey) ? MessageType::kOther : MessageType::kKeyDown;
    case ButtonPress:
      return event.xbutton.button == Button1 ? MessageType::kLeftButtonDown
                                              : MessageType::kOther;
    case ClientMessage:
      // The window manager's close.
      if (own_ && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == delete_window_) {
        return MessageType::kDestroy;
      }
      return MessageType::kOther;
    case DestroyNotify:
      if (event.xdestroywindow.window != window_) return MessageType::kOther;
      destroyed_ = true;
      return MessageType::kDestroy;
    default:
      return MessageType::kOther;
  }
}

void X11Display::Copy(SurfaceId surface, const FrameBuffer& frame, Rect region) {
  if (surface != kSurface || destroyed_) return;
  if (!image_.Fits(size_) && !image_.Make(display_, visual_, depth_, size_)) return;
  image_.Store(pixels_, frame, region);
}

void X11Display::Present(SurfaceId surface) {
  if (surface != kSurface || destroyed_) return;
  image_.Put(window_, gc_);
}

}  // namespace

std::unique_ptr<Display> OpenX11OwnWindow(std::string& error, Failure& failure) {
  auto display = std::make_unique<X11Display>();
  if (!display->Connect(error, failure) || !display->CreateOwnWindow(error)) return nullptr;
  return display;
}

std::unique_ptr<Display> OpenX11GivenWindow(unsigned long id, std::string& error,
                                            Failure& failure) {
  auto display = std::make_unique<X11Display>();
  if (!display->Connect(error, failure) || !display->TakeGivenWindow(id, error)) {
    return nullptr;
  }
  return display;
}

}  // namespace zimbrel::window_system

// The copy of the picture that one X window shows: an image in memory
// shared with the server where it can share it, else one sent in plain
// requests, with what was copied into it and not yet shown. Also the
// connection-wide set-up every X11 display makes: a visual that shows the
// figure, and what happens when the connection is lost. Only the X11
// layer includes this.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>

#include "figure/frame_buffer.h"
#include "shell/window_system.h"
#include "shell/x11/pixels.h"

namespace zimbrel::window_system {

class X11Image {
 public:
  X11Image() = default;
  X11Image(const X11Image&) = delete;
  X11Image& operator=(const X11Image&) = delete;
  ~X11Image() { Release(); }

  // A new image of `size` in the visual, its pages given memory at once;
  // false when none can be had.
  bool Make(::Display* display, Visual* visual, int depth, Size size);
  void Release();
  bool Fits(Size size) const {
    return image_ != nullptr && image_->width == size.width && image_->height == size.height;
  }

  // Converts `region` of the picture into the image, clipped to it.
  void Store(const X11Pixels& pixels, const FrameBuffer& frame, Rect region);
  // Puts what was stored since the last time into `window`, and waits for
  // the server to have read it, so that the next Store may write it.
  void Put(Window window, GC gc);

 private:
  void Populate();

  ::Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shared_ = false;
  Rect unshown_;  // in the image, not yet in the window
};

// The screen's default visual where it is TrueColor, else a TrueColor
// visual of the same depth with a colormap of its own, else the default.
struct X11Visual {
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  bool own_colormap = false;  // made here, freed by whoever holds it
};
X11Visual ChooseVisual(::Display* display, int screen);

// Xlib reports a request that failed after the fact, through a handler for
// all connections; this one records the error code here.
extern std::atomic<int> last_x_error;
void CatchXErrors();

// Whether the server has closed the connection, seen on its socket without
// Xlib: its own handling of a lost connection leaves the connection's lock
// in a state that no other thread may touch.
bool ConnectionClosed(::Display* display);

// The X display that DISPLAY names, with `name` set to it; nullptr, with
// the reason in `error`, when it is unset or cannot be reached.
::Display* OpenNamedDisplay(std::string& name, std::string& error);

// What a connection does once it is lost: `on_lost` is called once, on the
// thread that noticed. When it returns, Xlib's calls on that connection do
// nothing, and XCloseDisplay frees it.
void OnConnectionLost(::Display* display, void (*on_lost)(::Display*, void*), void* data);

}  // namespace zimbrel::window_system

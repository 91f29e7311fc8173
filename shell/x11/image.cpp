// X11Image: the picture's copy for one window, in memory shared with the
// server or sent in plain requests; and the set-up that every X11
// connection shares.
#include "shell/x11/image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

namespace zimbrel::window_system {

std::atomic<int> last_x_error = 0;

namespace {

// The default would end the program over a window destroyed between two
// requests, or shared memory refused.
int OnXError(::Display*, XErrorEvent* error) {
  last_x_error = error->error_code;
  return 0;
}

// Xlib calls this for any lost connection before the connection's own exit
// handler; the default would print Xlib's message, and the connection's
// handler says what the program has to say.
int OnXIoError(::Display*) { return 0; }

}  // namespace

void CatchXErrors() {
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIoError);
}

bool ConnectionClosed(::Display* display) {
  char byte = 0;
  return recv(ConnectionNumber(display), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

::Display* OpenNamedDisplay(std::string& name, std::string& error) {
  const char* variable = std::getenv("DISPLAY");
  name = variable != nullptr ? variable : "";
  if (name.empty()) {
    error = "no X display found (DISPLAY is unset)";
    return nullptr;
  }
  ::Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) error = "no X display found (cannot reach DISPLAY=" + name + ")";
  return display;
}

void OnConnectionLost(::Display* display, void (*on_lost)(::Display*, void*), void* data) {
  CatchXErrors();
  XSetIOErrorExitHandler(display, on_lost, data);
}

X11Visual ChooseVisual(::Display* display, int screen) {
  X11Visual chosen{DefaultVisual(display, screen), DefaultDepth(display, screen),
                   DefaultColormap(display, screen), false};
  XVisualInfo true_colour{};
  if (chosen.visual->c_class != TrueColor &&
      XMatchVisualInfo(display, screen, chosen.depth, TrueColor, &true_colour)) {
    chosen.visual = true_colour.visual;
    chosen.colormap = XCreateColormap(display, RootWindow(display, screen), chosen.visual,
                                      AllocNone);
    chosen.own_colormap = true;
  }
  return chosen;
}

bool X11Image::Make(::Display* display, Visual* visual, int depth, Size size) {
  Release();
  display_ = display;
  if (size.width <= 0 || size.height <= 0) return false;
  if (XShmQueryExtension(display_)) {
    image_ = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &shm_, size.width,
                             size.height);
    if (image_ != nullptr) {
      shm_.shmid = shmget(IPC_PRIVATE,
                          static_cast<std::size_t>(image_->bytes_per_line) * image_->height,
                          IPC_CREAT | 0600);
      shm_.shmaddr = shm_.shmid < 0 ? reinterpret_cast<char*>(-1)
                                    : static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
        image_->data = shm_.shmaddr;
        shm_.readOnly = False;
        last_x_error = 0;
        XShmAttach(display_, &shm_);
        XSync(display_, False);
        // Marked for removal now, so that it goes with the program however
        // the program ends; attached segments stay until detached.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (last_x_error == 0) {
          shared_ = true;
          Populate();
          return true;
        }
        shmdt(shm_.shmaddr);
      } else if (shm_.shmid >= 0) {
        shmctl(shm_.shmid, IPC_RMID, nullptr);
      }
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
  }
  // A display on another machine: plain requests instead.
  image_ = XCreateImage(display_, visual, depth, ZPixmap, 0, nullptr, size.width,
                        size.height, BitmapPad(display_), 0);
  if (image_ == nullptr) return false;
  image_->data = static_cast<char*>(
      std::calloc(static_cast<std::size_t>(image_->bytes_per_line), image_->height));
  if (image_->data == nullptr) {
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  Populate();
  return true;
}

// Gives the image's pages their memory now, in one go, rather than one
// fault at a time in the first conversion. A kernel without the request
// (before Linux 5.14) refuses it, and the faults come as before.
void X11Image::Populate() {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  madvise(image_->data, static_cast<std::size_t>(image_->bytes_per_line) * image_->height,
          MADV_POPULATE_WRITE);
}

void X11Image::Release() {
  unshown_ = Rect{};
  if (image_ == nullptr) return;
  if (shared_) {
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
  }
  XDestroyImage(image_);  // frees the plain image's pixels too
  image_ = nullptr;
  shared_ = false;
}

void X11Image::Store(const X11Pixels& pixels, const FrameBuffer& frame, Rect region) {
  if (image_ == nullptr) return;
  region.right = std::min(region.right, image_->width);
  region.bottom = std::min(region.bottom, image_->height);
  if (region.Empty()) return;
  pixels.Store(image_, frame, region);
  unshown_.Unite(region);
}

void X11Image::Put(Window window, GC gc) {
  const Rect region = unshown_;
  unshown_ = Rect{};
  if (region.Empty() || image_ == nullptr) return;
  const int width = region.right - region.left;
  const int height = region.bottom - region.top;
  if (shared_) {
    XShmPutImage(display_, window, gc, image_, region.left, region.top, region.left,
                 region.top, width, height, False);
  } else {
    XPutImage(display_, window, gc, image_, region.left, region.top, region.left,
              region.top, width, height);
  }
  // The server has read the shared pixels once this returns, so the next
  // copy may write them.
  XSync(display_, False);
}

}  // namespace zimbrel::window_system

// A window that a screen saver gives (or the root window), through Xlib and
// shared memory. SDL 2.26 would take such a window with SDL_CreateWindowFrom
// but selects no events on it: no expose, resize or destroy would arrive
// (SDL issue 3825, fixed in SDL 3). Here the program selects only what any
// number of clients may select on a window they share: exposure and
// structure. Button presses, which only one client may select, stay with the
// saver, as do keys.
#include "shell/window_backend.h"

// After the program's own headers: Xlib defines macros such as None and
// Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace zimbrel::window_system {
namespace {

// Written by the signal handler, read by the message loop.
int wake_pipe_write = -1;
volatile sig_atomic_t signalled = 0;

void OnSignal(int) {
  signalled = 1;
  const int saved = errno;
  const char byte = 's';
  [[maybe_unused]] const ssize_t written = write(wake_pipe_write, &byte, 1);
  errno = saved;
}

// Xlib reports a request that failed (a window destroyed between two
// requests, shared memory refused) through this handler, after the fact;
// the default one would end the program.
std::atomic<int> last_x_error = 0;
int OnXError(Display*, XErrorEvent* error) {
  last_x_error = error->error_code;
  return 0;
}

std::string DisplayName() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr ? name : "";
}

class X11Window final : public Window {
 public:
  ~X11Window() override {
    ReleaseImage();
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    if (display_ != nullptr) XCloseDisplay(display_);
    if (pipe_[0] >= 0) {
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      wake_pipe_write = -1;
      close(pipe_[0]);
      close(pipe_[1]);
    }
  }

  bool Open(unsigned long id, std::string& error, Failure& failure);

  bool Show(std::string&) override { return true; }
  Size PixelSize() override { return size_; }
  int RefreshIntervalMs() override { return 16; }
  bool NextMessage(int timeout_ms, Message& message) override;

  void Post(MessageType type) override {
    {
      std::lock_guard lock(posted_mutex_);
      posted_.push_back(type);
    }
    const char byte = 'p';
    [[maybe_unused]] const ssize_t written = write(pipe_[1], &byte, 1);
  }

  void Copy(const FrameBuffer& frame, Rect region) override;
  void Present() override;

 private:
  bool MakeImage();
  void ReleaseImage();
  MessageType Translate(const XEvent& event);
  void StorePixels(const FrameBuffer& frame, Rect region);

  Display* display_ = nullptr;
  ::Window window_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  GC gc_ = nullptr;
  Size size_;
  bool destroyed_ = false;

  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shared_ = false;
  Rect unshown_;  // in the image, not yet in the window

  int pipe_[2] = {-1, -1};
  std::mutex posted_mutex_;
  std::deque<MessageType> posted_;
};

bool X11Window::Open(unsigned long id, std::string& error, Failure& failure) {
  failure = Failure::kNoDisplay;
  const std::string name = DisplayName();
  if (name.empty()) {
    error = "no X display found (DISPLAY is unset)";
    return false;
  }
  display_ = XOpenDisplay(name.c_str());
  if (display_ == nullptr) {
    error = "no X display found (cannot reach DISPLAY=" + name + ")";
    return false;
  }
  XSetErrorHandler(OnXError);

  failure = Failure::kNoWindow;
  window_ = id != 0 ? id : DefaultRootWindow(display_);
  XWindowAttributes attributes{};
  last_x_error = 0;
  // Selected first, so that a destroy that comes after the check is heard.
  XSelectInput(display_, window_, ExposureMask | StructureNotifyMask);
  if (!XGetWindowAttributes(display_, window_, &attributes) || last_x_error != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "no window 0x%lx on DISPLAY=", id);
    error = text + name;
    return false;
  }
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  size_ = {attributes.width, attributes.height};
  gc_ = XCreateGC(display_, window_, 0, nullptr);

  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  wake_pipe_write = pipe_[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

bool X11Window::NextMessage(int timeout_ms, Message& message) {
  for (;;) {
    if (signalled) {
      signalled = 0;
      message.type = MessageType::kDestroy;
      return true;
    }
    {
      std::lock_guard lock(posted_mutex_);
      if (!posted_.empty()) {
        message.type = posted_.front();
        posted_.pop_front();
        return true;
      }
    }
    if (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      message.type = Translate(event);
      return true;
    }
    pollfd ready[2] = {{ConnectionNumber(display_), POLLIN, 0},
                       {pipe_[0], POLLIN, 0}};
    const int got = poll(ready, 2, timeout_ms);
    if (got == 0) return false;
    if (got < 0 && errno != EINTR) return false;
    if (ready[1].revents & POLLIN) {
      char bytes[64];
      while (read(pipe_[0], bytes, sizeof bytes) > 0) {
      }
    }
    // The X connection closing shows as readable; XPending then reports
    // the loss through Xlib's fatal handler.
  }
}

MessageType X11Window::Translate(const XEvent& event) {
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
    case DestroyNotify:
      if (event.xdestroywindow.window != window_) return MessageType::kOther;
      destroyed_ = true;
      return MessageType::kDestroy;
    default:
      return MessageType::kOther;
  }
}

bool X11Window::MakeImage() {
  ReleaseImage();
  unshown_ = Rect{};
  if (size_.width <= 0 || size_.height <= 0) return false;
  if (XShmQueryExtension(display_)) {
    image_ = XShmCreateImage(display_, visual_, depth_, ZPixmap, nullptr, &shm_,
                             size_.width, size_.height);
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
  image_ = XCreateImage(display_, visual_, depth_, ZPixmap, 0, nullptr,
                        size_.width, size_.height, 32, 0);
  if (image_ == nullptr) return false;
  image_->data = static_cast<char*>(
      std::calloc(static_cast<std::size_t>(image_->bytes_per_line), image_->height));
  if (image_->data == nullptr) {
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  return true;
}

void X11Window::ReleaseImage() {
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

void X11Window::StorePixels(const FrameBuffer& frame, Rect region) {
  auto* to = reinterpret_cast<std::uint8_t*>(image_->data) +
             static_cast<std::ptrdiff_t>(region.top) * image_->bytes_per_line;
  if (image_->bits_per_pixel == 32 && image_->byte_order == LSBFirst &&
      image_->red_mask == 0xff0000 && image_->green_mask == 0xff00 &&
      image_->blue_mask == 0xff) {
    ConvertToXrgb(frame, region, to + 4 * region.left, image_->bytes_per_line);
    return;
  }
  // Any other visual, pixel by pixel: each colour byte scaled to its mask.
  const auto scale = [](std::uint8_t value, unsigned long mask) {
    if (mask == 0) return 0ul;
    const int shift = __builtin_ctzl(mask);
    const unsigned long top = mask >> shift;
    return ((value * top + 127) / 255) << shift;
  };
  for (int y = region.top; y < region.bottom; ++y) {
    const std::uint8_t* from = frame.Rows()[y] + 3 * region.left;
    for (int x = region.left; x < region.right; ++x, from += 3) {
      XPutPixel(image_, x, y,
                scale(from[2], image_->red_mask) | scale(from[1], image_->green_mask) |
                    scale(from[0], image_->blue_mask));
    }
  }
}

void X11Window::Copy(const FrameBuffer& frame, Rect region) {
  if (destroyed_) return;
  if (image_ == nullptr || image_->width != size_.width ||
      image_->height != size_.height) {
    if (!MakeImage()) return;
  }
  region.right = std::min(region.right, size_.width);
  region.bottom = std::min(region.bottom, size_.height);
  if (region.Empty()) return;
  StorePixels(frame, region);
  unshown_.Unite(region);
}

void X11Window::Present() {
  const Rect region = unshown_;
  unshown_ = Rect{};
  if (region.Empty() || destroyed_ || image_ == nullptr) return;
  const int width = region.right - region.left;
  const int height = region.bottom - region.top;
  if (shared_) {
    XShmPutImage(display_, window_, gc_, image_, region.left, region.top,
                 region.left, region.top, width, height, False);
  } else {
    XPutImage(display_, window_, gc_, image_, region.left, region.top,
              region.left, region.top, width, height);
  }
  // The server has read the shared pixels once this returns, so the next
  // copy may write them.
  XSync(display_, False);
}

}  // namespace

std::unique_ptr<Window> OpenX11Window(unsigned long id, std::string& error,
                                      Failure& failure) {
  auto window = std::make_unique<X11Window>();
  if (!window->Open(id, error, failure)) return nullptr;
  return window;
}

}  // namespace zimbrel::window_system

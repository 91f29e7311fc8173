// The program's own full-screen window, through SDL2; the only file that
// includes SDL. Xlib comes in with SDL's window-system information, for the
// one thing SDL 2.26 does slowly: asking an X11 window manager for full
// screen.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/window_backend.h"

namespace zimbrel::window_system {
namespace {

enum OwnEvent : Uint32 { kDoneEvent, kDestroyEvent, kQuitEvent, kOwnEvents };

std::string NoDisplayReason() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool has_display = display != nullptr && *display != '\0';
  const bool has_wayland = wayland != nullptr && *wayland != '\0';
  if (!has_display && !has_wayland) {
    return "no display found (DISPLAY and WAYLAND_DISPLAY are unset)";
  }
  std::string reason = "no display found (cannot reach";
  if (has_display) reason += std::string(" DISPLAY=") + display;
  if (has_wayland) reason += std::string(" WAYLAND_DISPLAY=") + wayland;
  return reason + ")";
}

// Whether WAYLAND_DISPLAY names a socket that exists: an absolute path, or
// a name in XDG_RUNTIME_DIR.
bool WaylandSocketExists() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return false;
  std::string path = wayland;
  if (path[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    path = std::string(runtime) + "/" + path;
  }
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The key presses that are the window system's own: F10 and Alt, alone or
// with another key. They do not end the program.
bool IsSystemKey(const SDL_Keysym& key) {
  return key.sym == SDLK_F10 || key.sym == SDLK_LALT || key.sym == SDLK_RALT ||
         key.sym == SDLK_MODE || (key.mod & KMOD_ALT) != 0;
}

// Whether libdbus finds a session bus without starting one: an address in
// the environment, or the bus socket in XDG_RUNTIME_DIR.
bool SessionBusKnown() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  return runtime != nullptr && runtime[0] == '/' &&
         stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
         S_ISSOCK(status.st_mode);
}

// SDL 2.26 wakes the thread that waits for events by sending an event to the
// window over a second X connection. One that the server takes after the
// window has gone (the program is ending) fails with BadWindow, and Xlib's
// default handler would turn that into an exit with 1.
XErrorHandler previous_x_error_handler = nullptr;
int OnXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return previous_x_error_handler != nullptr ? previous_x_error_handler(display, error) : 0;
}

// Adds full screen to the states SDL gave the hidden X11 window (off the
// taskbar and pager), for the window manager to read when it maps it.
void AskForFullScreen(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const ::Window xwindow = info.info.x11.window;
  const Atom states = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(display, xwindow, states, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(&full_screen), 1);
  // SDL fixes the size of a window that the user may not resize, and asks
  // for its place; window managers (openbox) keep such a window as it is
  // rather than make it full screen, which is why SDL lifts the size limits
  // itself before it asks.
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  long supplied = 0;
  XGetWMNormalHints(display, xwindow, hints, &supplied);
  hints->flags &= ~(PMinSize | PMaxSize | USPosition | PPosition);
  XSetWMNormalHints(display, xwindow, hints);
  XFree(hints);
}

bool IsInvisibleDriver(const char* driver) {
  return driver != nullptr &&
         (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

class SdlWindow final : public Window {
 public:
  ~SdlWindow() override {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (cursor_ != nullptr) SDL_FreeCursor(cursor_);
    if (started_) SDL_Quit();
  }

  bool Open(std::string& error, Failure& failure);
  bool Show(std::string& error) override;

  Size PixelSize() override {
    Size size;
    if (window_ == nullptr) {
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(0, &bounds) == 0) size = {bounds.w, bounds.h};
    } else if (renderer_ != nullptr) {
      SDL_GetRendererOutputSize(renderer_, &size.width, &size.height);
    } else {
      SDL_GetWindowSizeInPixels(window_, &size.width, &size.height);
    }
    return size;
  }

  int RefreshIntervalMs() override {
    SDL_DisplayMode mode{};
    const int display =
        window_ == nullptr ? 0 : std::max(0, SDL_GetWindowDisplayIndex(window_));
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) {
      return 16;
    }
    return std::max(1, 1000 / mode.refresh_rate);
  }

  bool NextMessage(int timeout_ms, Message& message) override {
    SDL_Event event;
    const int got = timeout_ms < 0 ? SDL_WaitEvent(&event)
                                   : SDL_WaitEventTimeout(&event, timeout_ms);
    if (got == 0) return false;
    message.type = Translate(event);
    return true;
  }

  void Post(MessageType type) override {
    SDL_Event event{};
    switch (type) {
      case MessageType::kFigureDone:
        event.type = first_event_ + kDoneEvent;
        break;
      case MessageType::kDestroy:
        event.type = first_event_ + kDestroyEvent;
        break;
      case MessageType::kQuit:
        event.type = first_event_ + kQuitEvent;
        break;
      default:
        return;
    }
    SDL_PushEvent(&event);
  }

  void Copy(const FrameBuffer& frame, Rect region) override {
    if (window_ == nullptr) return;
    if (renderer_ != nullptr) {
      CopyToTexture(frame, region);
    } else {
      CopyToSurface(frame, region);
    }
  }

  void Present() override;

 private:
  MessageType Translate(const SDL_Event& event) const;
  void CopyToSurface(const FrameBuffer& frame, Rect region);
  void CopyToTexture(const FrameBuffer& frame, Rect region);
  void GoFullScreenWhereShown();

  bool started_ = false;
  bool x11_ = false;
  Uint32 first_event_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Cursor* cursor_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Size texture_size_;
  // Copied but not yet shown.
  SDL_Rect unshown_{};
  bool presenting_ = false;
};

bool SdlWindow::Open(std::string& error, Failure& failure) {
  failure = Failure::kNoDisplay;
  // Names the window class on X11 and the app id on Wayland.
  setenv("SDL_VIDEO_X11_WMCLASS", "Zimbrel", 1);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", "Zimbrel", 1);
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Every left click counts, also the one that gives the window focus.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SDL_Init connects to the session bus. Without one, libdbus would start
  // dbus-launch, which costs some 20 ms and leaves a dbus-daemon running
  // after the program has ended; nothing here needs the bus (no input
  // method, and the screen saver is allowed), and libdbus turns this address
  // down at once.
  if (!SessionBusKnown()) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const bool wayland = chosen == nullptr ? WaylandSocketExists()
                                         : std::strstr(chosen, "wayland") != nullptr;
  if (chosen == nullptr) {
    // SDL 2.26 tries X11 before Wayland, so a Wayland session would get
    // Xwayland, scaled by the compositor. Wayland only when its socket is
    // there: otherwise its client library prints a complaint of its own.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland ? "wayland,x11" : "x11");
  }
  if (!wayland) {
    // SDL opens an X input method for text input, which the program never
    // reads, and Xlib's own parses the locale's compose table for it: some
    // 8 ms at every start. Without a table, a dead key is a key press like
    // any other, and ends the program as any key does. (On Wayland the
    // keyboard library would complain of the empty table.)
    setenv("XCOMPOSEFILE", "/dev/null", 1);
  }
  // A full-screen borderless window needs no decorations. Where the
  // compositor draws none (weston), SDL 2.26 would load libdecor for them,
  // which prints its own complaints when it finds no plugin.
  SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
  // Before SDL_Init, which keeps the handler it finds and puts it back when
  // it ends, just before it closes the connection where such an error shows.
  previous_x_error_handler = XSetErrorHandler(OnXError);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = NoDisplayReason() + ": " + SDL_GetError();
    return false;
  }
  started_ = true;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (IsInvisibleDriver(driver) &&
      (chosen == nullptr || std::strstr(chosen, driver) == nullptr)) {
    error = NoDisplayReason();
    return false;
  }
  failure = Failure::kNoWindow;
  x11_ = driver != nullptr && std::strcmp(driver, "x11") == 0;
  if (x11_) {
    // On X11 the plain window surface is in pixels and goes through shared
    // memory, updating a rectangle in well under a millisecond.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  first_event_ = SDL_RegisterEvents(kOwnEvents);
  if (first_event_ == static_cast<Uint32>(-1)) {
    error = std::string("cannot register messages: ") + SDL_GetError();
    return false;
  }
  return true;
}

bool SdlWindow::Show(std::string& error) {
  SDL_Rect bounds{0, 0, 640, 480};
  SDL_GetDisplayBounds(0, &bounds);
  Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALLOW_HIGHDPI;
  if (x11_) {
    // SDL 2.26 asks an X11 window manager for full screen once the window
    // is mapped, then polls every 10 ms, for up to 100 ms, until the
    // window's position or size changes, which a window made at the
    // screen's size never does. Named full screen before it is mapped, as
    // window managers read it, the window is mapped full screen and nothing
    // waits; without a window manager it simply has the screen's size.
    window_ = SDL_CreateWindow("", bounds.x, bounds.y, bounds.w, bounds.h,
                               flags | SDL_WINDOW_HIDDEN);
    if (window_ != nullptr) {
      AskForFullScreen(window_);
      SDL_ShowWindow(window_);
      // A window manager gives a new window the keyboard when it is asked.
      SDL_RaiseWindow(window_);
    }
  } else {
    // Elsewhere a renderer: SDL 2.26's window surface on Wayland is in
    // logical points, which the compositor scales up on a HiDPI output
    // (fixed in SDL 2.28); a texture of the output's size in pixels, copied
    // unscaled, is shown one to one.
    window_ = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               bounds.w, bounds.h, flags | SDL_WINDOW_OPENGL);
    if (window_ == nullptr) {
      window_ = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                 bounds.w, bounds.h, flags);
    }
    if (window_ != nullptr) {
      renderer_ = SDL_CreateRenderer(window_, -1, 0);
      if (renderer_ == nullptr) {
        error = std::string("cannot draw into the window: ") + SDL_GetError();
        return false;
      }
      GoFullScreenWhereShown();
    }
  }
  if (window_ == nullptr) {
    error = std::string("cannot create the window: ") + SDL_GetError();
    return false;
  }
  // SDL's default cursor on X11 is none at all.
  cursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (cursor_ != nullptr) SDL_SetCursor(cursor_);
  SDL_StopTextInput();  // key presses only; no input method
  return true;
}

// SDL 2.26 asks a Wayland compositor for full screen on the output of the
// display the window is on, which is the first one until the compositor has
// shown the window somewhere; there the window would go full screen on the
// first output, and the keyboard focus stay on the one where the user is.
// So the window is first shown as it is, which the compositor does where the
// focus is and gives it the keyboard, and goes full screen on that output
// once the compositor has said which one it is (a move, in SDL's terms).
void SdlWindow::GoFullScreenWhereShown() {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  std::vector<SDL_Event> others;
  const Uint64 give_up = SDL_GetTicks64() + 250;
  for (Uint64 now = SDL_GetTicks64(); now < give_up; now = SDL_GetTicks64()) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(give_up - now)) == 0) break;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_MOVED) {
      break;
    }
    others.push_back(event);
  }
  for (SDL_Event& event : others) SDL_PushEvent(&event);
  SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

MessageType SdlWindow::Translate(const SDL_Event& event) const {
  switch (event.type) {
    case SDL_KEYDOWN:
      return IsSystemKey(event.key.keysym) ? MessageType::kOther
                                           : MessageType::kKeyDown;
    case SDL_MOUSEBUTTONDOWN:
      return event.button.button == SDL_BUTTON_LEFT
                 ? MessageType::kLeftButtonDown
                 : MessageType::kOther;
    case SDL_QUIT:  // closed by the window manager, or SIGINT or SIGTERM
      return MessageType::kDestroy;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      return MessageType::kPaint;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return MessageType::kDestroy;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
          return MessageType::kPaint;
        // A new size, or the same size in points on an output of another
        // scale.
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          return MessageType::kResize;
        default:
          return MessageType::kOther;
      }
    default:
      break;
  }
  if (event.type >= first_event_ && event.type < first_event_ + kOwnEvents) {
    switch (event.type - first_event_) {
      case kDoneEvent:
        return MessageType::kFigureDone;
      case kDestroyEvent:
        return MessageType::kDestroy;
      default:
        return MessageType::kQuit;
    }
  }
  return MessageType::kOther;
}

void SdlWindow::CopyToSurface(const FrameBuffer& frame, Rect region) {
  // Fetched at every copy: SDL hands back the same surface until a window
  // event has invalidated it, and a new one of the new size after.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr) return;
  region.right = std::min(region.right, surface->w);
  region.bottom = std::min(region.bottom, surface->h);
  if (region.Empty()) return;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  auto* to = static_cast<std::uint8_t*>(surface->pixels) +
             static_cast<std::ptrdiff_t>(region.top) * surface->pitch +
             region.left * surface->format->BytesPerPixel;
  const int width = region.right - region.left;
  if (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
      surface->format->format == SDL_PIXELFORMAT_ARGB8888) {
    ConvertToXrgb(frame, region, to, surface->pitch);
  } else {
    for (int y = region.top; y < region.bottom; ++y, to += surface->pitch) {
      SDL_ConvertPixels(width, 1, SDL_PIXELFORMAT_BGR24,
                        frame.Rows()[y] + 3 * region.left, 3 * width,
                        surface->format->format, to, surface->pitch);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  const SDL_Rect rect{region.left, region.top, width, region.bottom - region.top};
  if (presenting_) {
    SDL_UnionRect(&unshown_, &rect, &unshown_);
  } else {
    unshown_ = rect;
    presenting_ = true;
  }
}

void SdlWindow::CopyToTexture(const FrameBuffer& frame, Rect region) {
  const Size output = PixelSize();
  if (texture_ == nullptr || !(texture_size_ == output)) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                 SDL_TEXTUREACCESS_STREAMING, output.width,
                                 output.height);
    if (texture_ == nullptr) return;
    texture_size_ = output;
    // A new texture holds anything; what the picture does not cover is black.
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
    std::memset(pixels, 0, static_cast<std::size_t>(pitch) * output.height);
    SDL_UnlockTexture(texture_);
    region = Rect{0, 0, frame.Width(), frame.Height()};
  }
  region.right = std::min(region.right, output.width);
  region.bottom = std::min(region.bottom, output.height);
  if (!region.Empty()) {
    const SDL_Rect rect{region.left, region.top, region.right - region.left,
                        region.bottom - region.top};
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, &rect, &pixels, &pitch) == 0) {
      ConvertToXrgb(frame, region, static_cast<std::uint8_t*>(pixels), pitch);
      SDL_UnlockTexture(texture_);
    }
  }
  presenting_ = true;
}

void SdlWindow::Present() {
  if (!presenting_) return;
  presenting_ = false;
  if (renderer_ == nullptr) {
    SDL_UpdateWindowSurfaceRects(window_, &unshown_, 1);
    return;
  }
  // The whole texture every time: the back buffer keeps nothing between
  // presents.
  const SDL_Rect whole{0, 0, texture_size_.width, texture_size_.height};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &whole);
  SDL_RenderPresent(renderer_);
}

}  // namespace

std::unique_ptr<Window> OpenSdlWindow(std::string& error, Failure& failure) {
  auto window = std::make_unique<SdlWindow>();
  if (!window->Open(error, failure)) return nullptr;
  return window;
}

}  // namespace zimbrel::window_system

// The program's own full-screen window, through SDL2; the only file that
// includes SDL.
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shell/window_backend.h"

namespace zimbrel::window_system {
namespace {

enum OwnEvent : Uint32 { kDoneEvent, kDestroyEvent, kQuitEvent, kRedrawEvent, kOwnEvents };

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

  Size PixelSize() override {
    Size size;
    if (renderer_ != nullptr) {
      SDL_GetRendererOutputSize(renderer_, &size.width, &size.height);
    } else {
      SDL_GetWindowSizeInPixels(window_, &size.width, &size.height);
    }
    return size;
  }

  int RefreshIntervalMs() override {
    SDL_DisplayMode mode{};
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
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
      case MessageType::kRedraw:
        event.type = first_event_ + kRedrawEvent;
        break;
      default:
        return;
    }
    SDL_PushEvent(&event);
  }

  void Copy(const FrameBuffer& frame, Rect region) override {
    if (renderer_ != nullptr) {
      CopyThroughRenderer(frame, region);
    } else {
      CopyToSurface(frame, region);
    }
  }

 private:
  MessageType Translate(const SDL_Event& event) const;
  void CopyToSurface(const FrameBuffer& frame, Rect region);
  void CopyThroughRenderer(const FrameBuffer& frame, Rect region);

  bool started_ = false;
  Uint32 first_event_ = 0;
  SDL_Window* window_ = nullptr;
  SDL_Cursor* cursor_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Size texture_size_;
};

bool SdlWindow::Open(std::string& error, Failure& failure) {
  failure = Failure::kNoDisplay;
  // Names the window class on X11 and the app id on Wayland.
  setenv("SDL_VIDEO_X11_WMCLASS", "Zimbrel", 1);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", "Zimbrel", 1);
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Every left click counts, also the one that gives the window focus.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen == nullptr) {
    // SDL 2.26 tries X11 before Wayland, so a Wayland session would get
    // Xwayland, scaled by the compositor. Wayland only when its socket is
    // there: otherwise its client library prints a complaint of its own.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, WaylandSocketExists() ? "wayland,x11" : "x11");
  }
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
  const bool x11 = driver != nullptr && std::strcmp(driver, "x11") == 0;
  if (x11) {
    // On X11 the plain window surface is in pixels and goes through shared
    // memory, updating a rectangle in well under a millisecond.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  first_event_ = SDL_RegisterEvents(kOwnEvents);
  if (first_event_ == static_cast<Uint32>(-1)) {
    error = std::string("cannot register messages: ") + SDL_GetError();
    return false;
  }

  // Elsewhere a renderer: SDL 2.26's window surface on Wayland is in logical
  // points, which the compositor scales up on a HiDPI output (fixed in SDL
  // 2.28); a texture of the output's size in pixels, copied unscaled, is
  // shown one to one.
  const Uint32 flags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS |
                       SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALLOW_HIGHDPI |
                       (x11 ? 0 : SDL_WINDOW_OPENGL);
  // Asked for at the display's size, which is what an X server without a
  // window manager gives; the picture follows whatever size the window
  // system shows it at in the end.
  SDL_Rect bounds{0, 0, 640, 480};
  SDL_GetDisplayBounds(0, &bounds);
  window_ = SDL_CreateWindow("", bounds.x, bounds.y, bounds.w, bounds.h, flags);
  if (window_ == nullptr && !x11) {
    window_ = SDL_CreateWindow("", bounds.x, bounds.y, bounds.w, bounds.h,
                               flags & ~SDL_WINDOW_OPENGL);
  }
  if (window_ == nullptr) {
    error = std::string("cannot create the window: ") + SDL_GetError();
    return false;
  }
  if (!x11) {
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) {
      error = std::string("cannot draw into the window: ") + SDL_GetError();
      return false;
    }
  }
  // SDL's default cursor on X11 is none at all.
  cursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (cursor_ != nullptr) SDL_SetCursor(cursor_);
  SDL_StopTextInput();  // key presses only; no input method
  return true;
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
      case kRedrawEvent:
        return MessageType::kRedraw;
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
  SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
}

void SdlWindow::CopyThroughRenderer(const FrameBuffer& frame, Rect region) {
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
  // The whole texture every time: the back buffer keeps nothing between
  // presents.
  const SDL_Rect whole{0, 0, output.width, output.height};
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

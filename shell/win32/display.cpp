// The Windows layer: the window class "Zimbrel" and its windows, one per
// surface (the own full-screen window, one per monitor for the screen saver,
// or a child in the preview pane), the thread's message queue, and the copy
// of a picture into a window with gdi32.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/window_system.h"

namespace zimbrel::window_system {
namespace {

constexpr wchar_t kClassName[] = L"Zimbrel";
constexpr wchar_t kQueueClassName[] = L"ZimbrelQueue";
// A message of the program's own, posted to the queue window from any
// thread: the type in wParam, the surface in lParam.
constexpr UINT kPosted = WM_APP + 1;
// How far the mouse may move before the screen saver ends: a table that
// shakes now and then must not end it.
constexpr int kMouseSlack = 4;
// The most pixels copied into a window at once.
constexpr int kBandPixels = 1 << 16;

enum class Role { kOwnWindow, kPreview, kOverlays };

struct Surface {
  SurfaceId id = 0;
  HWND window = nullptr;
  HMONITOR monitor = nullptr;  // the monitor it covers; none for the preview
  Size size;
};

class Win32Display final : public Display {
 public:
  explicit Win32Display(Role role) : role_(role) {}
  ~Win32Display() override;

  bool Open(unsigned long pane, std::string& error, Failure& failure);

  bool Show(std::string& error) override;
  std::vector<SurfaceId> Surfaces() override;
  Size SurfaceSize(SurfaceId surface) override;
  int RefreshIntervalMs() override;
  std::string LostReason() override { return "the window system ended the program"; }
  bool NextMessage(int timeout_ms, Message& message) override;
  void Post(Message message) override;
  void Present(SurfaceId) override {}

 protected:
  void Copy(SurfaceId surface, const FrameBuffer& frame, Rect region) override;

 private:
  static LRESULT CALLBACK SurfaceWindowProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);
  static LRESULT CALLBACK QueueWindowProc(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam);
  LRESULT Answer(Surface& surface, UINT message, WPARAM wparam, LPARAM lparam);

  bool CreateSurface(const RECT& area, HMONITOR monitor, std::string& error);
  void FollowMonitors();
  void FitToMonitor(Surface& surface);
  void Emit(MessageType type, SurfaceId surface = 0) { events_.push_back({type, surface}); }
  Surface* FindByWindow(HWND window);
  void EndOnInput() { Emit(MessageType::kDestroy); }

  Role role_;
  HINSTANCE instance_ = GetModuleHandleW(nullptr);
  HWND queue_window_ = nullptr;
  HWND pane_ = nullptr;
  std::map<SurfaceId, Surface> surfaces_;
  SurfaceId next_id_ = 1;
  std::deque<Message> events_;
  bool shown_ = false;
  bool quit_ = false;
  // Where the mouse was when the screen saver started.
  POINT start_cursor_{};
};

// The display of the window being created, until its first message has
// stored it in the window's user data.
Win32Display* creating = nullptr;

Win32Display::~Win32Display() {
  // The windows go with the process, as every Windows program's do; they
  // are only cut off from this display here. Destroying them first would
  // gain nothing, and under Wine 8 without a window manager each would wait
  // 2 s to be withdrawn.
  for (auto& [id, surface] : surfaces_) {
    if (surface.window != nullptr) SetWindowLongPtrW(surface.window, GWLP_USERDATA, 0);
  }
  if (queue_window_ != nullptr) SetWindowLongPtrW(queue_window_, GWLP_USERDATA, 0);
  if (role_ == Role::kOverlays) ShowCursor(TRUE);
}

std::string SystemReason(DWORD code = GetLastError()) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (text != nullptr) {
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
      if (*c == L'\r' || *c == L'\n') break;
      reason += *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    LocalFree(text);
  }
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

bool Win32Display::Open(unsigned long pane, std::string& error, Failure& failure) {
  failure = Failure::kNoWindow;
  WNDCLASSEXW queue_class{};
  queue_class.cbSize = sizeof queue_class;
  queue_class.lpfnWndProc = QueueWindowProc;
  queue_class.hInstance = instance_;
  queue_class.lpszClassName = kQueueClassName;
  RegisterClassExW(&queue_class);
  creating = this;
  queue_window_ = CreateWindowExW(0, kQueueClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, instance_, nullptr);
  creating = nullptr;
  if (queue_window_ == nullptr) {
    error = "cannot make the message window: " + SystemReason();
    return false;
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // The picture depends on the window's size: a new size, smaller too,
  // makes the whole window due for a paint.
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = SurfaceWindowProc;
  window_class.hInstance = instance_;
  window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  // The screen saver hides the mouse, as savers do; elsewhere the arrow.
  window_class.hCursor = role_ == Role::kOverlays ? nullptr : LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kClassName;
  if (RegisterClassExW(&window_class) == 0) {
    error = "cannot register the window class: " + SystemReason();
    return false;
  }

  switch (role_) {
    case Role::kOwnWindow: {
      const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      return CreateSurface(screen, MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), error);
    }
    case Role::kPreview: {
      pane_ = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(pane));
      if (!IsWindow(pane_)) {
        error = "no preview pane " + std::to_string(pane) + ": it is not a window";
        return false;
      }
      RECT area{};
      GetClientRect(pane_, &area);
      return CreateSurface(area, nullptr, error);
    }
    case Role::kOverlays:
      GetCursorPos(&start_cursor_);
      FollowMonitors();
      if (surfaces_.empty()) {
        error = "no monitor to cover";
        return false;
      }
      return true;
  }
  return false;
}

bool Win32Display::CreateSurface(const RECT& area, HMONITOR monitor, std::string& error) {
  Surface surface;
  surface.id = next_id_++;
  surface.monitor = monitor;
  DWORD style = WS_POPUP;
  // Kept off the taskbar as a tool window; above everything as a saver.
  DWORD extended = WS_EX_TOOLWINDOW;
  HWND parent = nullptr;
  if (role_ == Role::kPreview) {
    style = WS_CHILD;
    extended = 0;
    parent = pane_;
  } else if (role_ == Role::kOverlays) {
    extended |= WS_EX_TOPMOST;
  }
  creating = this;
  surface.window = CreateWindowExW(extended, kClassName, L"Zimbrel", style, area.left,
                                   area.top, area.right - area.left, area.bottom - area.top,
                                   parent, nullptr, instance_, nullptr);
  creating = nullptr;
  if (surface.window == nullptr) {
    error = "cannot make the window: " + SystemReason();
    return false;
  }
  // Captions and borders go, as they do for every style above; the style is
  // set again in case a window manager of Wine's gave the window some.
  SetWindowLongPtrW(surface.window, GWL_STYLE,
                    GetWindowLongPtrW(surface.window, GWL_STYLE) & ~(WS_CAPTION | WS_THICKFRAME));
  RECT client{};
  GetClientRect(surface.window, &client);
  surface.size = {client.right, client.bottom};
  surfaces_[surface.id] = surface;
  return true;
}

bool Win32Display::Show(std::string&) {
  shown_ = true;
  for (auto& [id, surface] : surfaces_) {
    if (role_ == Role::kPreview) {
      ShowWindow(surface.window, SW_SHOW);
      continue;
    }
    // Maximised, and so the size of the whole monitor (WM_GETMINMAXINFO
    // below), taskbar included.
    ShowWindow(surface.window, SW_SHOWMAXIMIZED);
  }
  if (role_ != Role::kPreview && !surfaces_.empty()) {
    // The keyboard at once: a tool window mapped under an X window manager
    // by Wine 8 is not given it, and the first key would be lost.
    HWND first = surfaces_.begin()->second.window;
    SetForegroundWindow(first);
    SetActiveWindow(first);
    SetFocus(first);
  }
  if (role_ == Role::kOverlays) ShowCursor(FALSE);
  return true;
}

std::vector<SurfaceId> Win32Display::Surfaces() {
  std::vector<SurfaceId> ids;
  for (const auto& [id, surface] : surfaces_) ids.push_back(id);
  return ids;
}

Size Win32Display::SurfaceSize(SurfaceId surface) {
  const auto found = surfaces_.find(surface);
  return found == surfaces_.end() ? Size{} : found->second.size;
}

int Win32Display::RefreshIntervalMs() {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) &&
      mode.dmDisplayFrequency > 1 && mode.dmDisplayFrequency <= 1000) {
    return std::max(1, static_cast<int>(1000 / mode.dmDisplayFrequency));
  }
  return 16;  // 0 and 1 mean the hardware's default
}

Surface* Win32Display::FindByWindow(HWND window) {
  for (auto& [id, surface] : surfaces_) {
    if (surface.window == window) return &surface;
  }
  return nullptr;
}

bool Win32Display::NextMessage(int timeout_ms, Message& message) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
  for (;;) {
    if (!events_.empty()) {
      message = events_.front();
      events_.pop_front();
      return true;
    }
    if (quit_) {
      message = {MessageType::kQuit};
      return true;
    }
    MSG queued;
    if (PeekMessageW(&queued, nullptr, 0, 0, PM_REMOVE)) {
      if (queued.message == WM_QUIT) {
        quit_ = true;
        continue;
      }
      TranslateMessage(&queued);
      DispatchMessageW(&queued);
      continue;
    }
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      wait = static_cast<DWORD>(deadline - now);
    }
    if (MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
        WAIT_TIMEOUT) {
      return false;
    }
  }
}

void Win32Display::Post(Message message) {
  PostMessageW(queue_window_, kPosted, static_cast<WPARAM>(message.type),
               static_cast<LPARAM>(message.surface));
}

void Win32Display::Copy(SurfaceId id, const FrameBuffer& frame, Rect region) {
  const auto found = surfaces_.find(id);
  if (found == surfaces_.end() || found->second.window == nullptr) return;
  HDC context = GetDC(found->second.window);
  // Bands of rows: gdi32 converts the picture's 24-bit pixels into the
  // window's format through a buffer of the size it is given (Wine 8 holds
  // 4 bytes a pixel), and a band keeps that buffer small whatever the
  // screen's size.
  const int width = region.right - region.left;
  const int band = std::max(1, kBandPixels / std::max(width, 1));
  for (int top = region.top; top < region.bottom; top += band) {
    const int rows = std::min(band, region.bottom - top);
    // The rows as a top-down bitmap of their own, as wide as the picture so
    // that its rows are the picture's rows: no row order or source offset
    // for gdi32 to read either way.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = frame.Width();
    info.bmiHeader.biHeight = -rows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    StretchDIBits(context, region.left, top, width, rows, region.left, 0, width, rows,
                  frame.Rows()[top], &info, DIB_RGB_COLORS, SRCCOPY);
  }
  ReleaseDC(found->second.window, context);
}

// The monitors now: a surface for each new one, none for those gone, and
// each kept on its own monitor's area.
void Win32Display::FollowMonitors() {
  std::vector<std::pair<HMONITOR, RECT>> monitors;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, RECT* area, LPARAM found) -> BOOL {
        reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(found)->emplace_back(monitor,
                                                                                      *area);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  for (auto it = surfaces_.begin(); it != surfaces_.end();) {
    const bool kept = std::any_of(monitors.begin(), monitors.end(),
                                  [&](const auto& m) { return m.first == it->second.monitor; });
    if (kept) {
      FitToMonitor(it->second);
      ++it;
      continue;
    }
    SetWindowLongPtrW(it->second.window, GWLP_USERDATA, 0);
    DestroyWindow(it->second.window);
    Emit(MessageType::kSurfaceGone, it->first);
    it = surfaces_.erase(it);
  }
  for (const auto& [monitor, area] : monitors) {
    const bool covered = std::any_of(surfaces_.begin(), surfaces_.end(),
                                     [&](const auto& s) { return s.second.monitor == monitor; });
    if (covered) continue;
    std::string error;
    if (!CreateSurface(area, monitor, error)) continue;
    Surface& added = std::prev(surfaces_.end())->second;
    if (shown_) {
      ShowWindow(added.window, SW_SHOWMAXIMIZED);
      Emit(MessageType::kResize, added.id);
    }
  }
}

// The whole monitor, whatever its size or scale is now.
void Win32Display::FitToMonitor(Surface& surface) {
  HMONITOR monitor = surface.monitor != nullptr
                         ? surface.monitor
                         : MonitorFromWindow(surface.window, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return;
  const RECT& area = info.rcMonitor;
  SetWindowPos(surface.window, nullptr, area.left, area.top, area.right - area.left,
               area.bottom - area.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK Win32Display::QueueWindowProc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* display = reinterpret_cast<Win32Display*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kPosted && display != nullptr) {
    const auto type = static_cast<MessageType>(wparam);
    if (type == MessageType::kQuit) {
      display->quit_ = true;
    } else {
      display->Emit(type, static_cast<SurfaceId>(lparam));
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK Win32Display::SurfaceWindowProc(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* display = reinterpret_cast<Win32Display*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  Surface* surface = display != nullptr ? display->FindByWindow(window) : nullptr;
  if (surface == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return display->Answer(*surface, message, wparam, lparam);
}

LRESULT Win32Display::Answer(Surface& surface, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool saver = role_ == Role::kOverlays;
  // The preview is only shown: keys and clicks belong to the settings
  // around it.
  const bool reads_input = role_ != Role::kPreview;
  switch (message) {
    case WM_PAINT: {
      // Validated here, copied when the queue is empty: the whole picture
      // once for a burst of exposures.
      PAINTSTRUCT paint;
      BeginPaint(surface.window, &paint);
      EndPaint(surface.window, &paint);
      Emit(MessageType::kPaint, surface.id);
      return 0;
    }
    case WM_ERASEBKGND:
      // The picture covers the window: no black flash over it first.
      return 1;
    case WM_SIZE: {
      const Size size{LOWORD(lparam), HIWORD(lparam)};
      if (size.width > 0 && size.height > 0 && !(size == surface.size)) {
        surface.size = size;
        Emit(MessageType::kResize, surface.id);
      }
      return 0;
    }
    case WM_GETMINMAXINFO: {
      // Maximised means the whole monitor, not its work area: the taskbar
      // is covered too.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      MONITORINFO info{};
      info.cbSize = sizeof info;
      if (role_ != Role::kPreview &&
          GetMonitorInfoW(MonitorFromWindow(surface.window, MONITOR_DEFAULTTOPRIMARY), &info)) {
        const RECT& area = info.rcMonitor;
        const RECT& work = info.rcWork;
        limits->ptMaxPosition = {area.left - work.left, area.top - work.top};
        limits->ptMaxSize = {area.right - area.left, area.bottom - area.top};
        limits->ptMaxTrackSize = limits->ptMaxSize;
      }
      return 0;
    }
    case WM_DISPLAYCHANGE:
      // A new resolution, or monitors added and taken away.
      if (role_ == Role::kOverlays) {
        FollowMonitors();
      } else if (role_ == Role::kOwnWindow) {
        // The new size comes with the message: the system's metrics may not
        // have caught up yet (Wine 8 and 10, now and then).
        SetWindowPos(surface.window, nullptr, 0, 0, LOWORD(lparam), HIWORD(lparam),
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_DPICHANGED:
      // The scale changed, or the window is on a monitor of another scale:
      // it keeps covering its monitor in physical pixels, and WM_SIZE
      // redraws the figure for the new size.
      if (role_ != Role::kPreview) FitToMonitor(surface);
      return 0;
    case WM_KEYDOWN:
      if (!reads_input) break;
      Emit(MessageType::kKeyDown, surface.id);
      return 0;
    case WM_SYSKEYDOWN:
      // F10 and keys with Alt are the system's, except to a screen saver,
      // which any key ends.
      if (saver) {
        EndOnInput();
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      if (!reads_input) break;
      Emit(MessageType::kLeftButtonDown, surface.id);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_MOUSEWHEEL:
      if (saver) {
        EndOnInput();
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      if (saver) {
        POINT now{};
        GetCursorPos(&now);
        if (std::abs(now.x - start_cursor_.x) > kMouseSlack ||
            std::abs(now.y - start_cursor_.y) > kMouseSlack) {
          EndOnInput();
        }
        return 0;
      }
      break;
    case WM_SETCURSOR:
      if (saver) {
        SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // Alt+F4 and the system's close: an end like any other.
      Emit(MessageType::kDestroy);
      return 0;
    case WM_DESTROY:
      // Not by this program: the preview pane went, taking its child along.
      surface.window = nullptr;
      Emit(MessageType::kDestroy);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(surface.window, message, wparam, lparam);
}

std::unique_ptr<Display> Open(Role role, unsigned long pane, std::string& error,
                              Failure& failure) {
  auto display = std::make_unique<Win32Display>(role);
  if (!display->Open(pane, error, failure)) return nullptr;
  return display;
}

}  // namespace

std::unique_ptr<Display> OpenOwnWindow(std::string& error, Failure& failure) {
  return Open(Role::kOwnWindow, 0, error, failure);
}

std::unique_ptr<Display> OpenGivenWindow(unsigned long id, std::string& error,
                                         Failure& failure) {
  return Open(Role::kPreview, id, error, failure);
}

std::unique_ptr<Display> OpenOverlays(std::string& error, Failure& failure) {
  return Open(Role::kOverlays, 0, error, failure);
}

}  // namespace zimbrel::window_system

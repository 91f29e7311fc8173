// Real desktops for the end-to-end tests: X servers with window managers,
// and Wayland compositors, each started by the test that needs it and gone
// with it. The screen is read back in physical pixels, input comes through
// the window system's own test devices.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/process.h"

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// The suites that click on Wayland build a pointer of their own and say
// where; the others never use it.
#ifndef ZIMBREL_TEST_POINTER
#define ZIMBREL_TEST_POINTER "zimbrel-test-pointer"
#endif

namespace zimbrel::testing {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

// An RGB picture, row after row, three bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;
  bool operator==(const Picture&) const = default;
  bool empty() const { return rgb.empty(); }

  Picture Crop(const Rect& area) const {
    Picture part{area.width, area.height, {}};
    if (area.x < 0 || area.y < 0 || area.x + area.width > width ||
        area.y + area.height > height) {
      return {};
    }
    for (int y = area.y; y < area.y + area.height; ++y) {
      part.rgb.append(rgb, 3 * (static_cast<std::size_t>(y) * width + area.x),
                      3 * static_cast<std::size_t>(area.width));
    }
    return part;
  }
};

// A binary PPM with a maximum of 255, as grim and zimbrel-still write it.
inline Picture ReadPpm(const std::string& path) {
  const std::string ppm = ReadFile(path);
  std::istringstream header(ppm);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  if (!(header >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255) {
    return {};
  }
  const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
  const std::size_t size = 3 * static_cast<std::size_t>(width) * height;
  if (ppm.size() != start + size) return {};
  return {width, height, ppm.substr(start)};
}

// What zimbrel-still renders for a screen of this size.
inline Picture StillPicture(int width, int height) {
  TempFolder folder;
  Child still({ZIMBREL_STILL, "--size", std::to_string(width) + "x" + std::to_string(height),
               folder / "still.ppm"});
  if (still.Wait(60s) != 0) return {};
  return ReadPpm(folder / "still.ppm");
}

// Runs a short command to its end; its exit code, or -1 when it hangs.
inline int RunToEnd(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment = {},
                    const std::string& stderr_path = "") {
  Child command(argv, environment, stderr_path, -1, nullptr, /*quiet=*/true);
  return command.Wait(20s);
}

// Reads what a child prints on `fd` up to the first newline.
inline std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  std::string line;
  char c = 0;
  while (poll(&ready, 1, static_cast<int>(limit.count())) > 0 && read(fd, &c, 1) == 1 &&
         c != '\n') {
    line += c;
  }
  return line;
}

// A D-Bus session bus of the test's own, so that nothing the desktop or
// the program starts launches one that outlives the test.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=" + std::to_string(fds[1])},
        std::vector<std::string>{}, folder_ / "dbus.log", fds[1], nullptr, /*quiet=*/true);
    close(fds[1]);
    address_ = ReadLine(fds[0], 10s);
    close(fds[0]);
  }
  const std::string& address() const { return address_; }
  std::string Variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  TempFolder folder_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// An X server of its own, on a display number it picks itself, with one
// screen of the given size.
class XServer {
 public:
  XServer(int width, int height) : width_(width), height_(height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"},
        std::vector<std::string>{}, folder_ / "xvfb.log", fds[1], nullptr, /*quiet=*/true);
    close(fds[1]);
    const std::string number = ReadLine(fds[0], 15s);
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    // A window that went away between two requests is no reason to exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (xvfb_) {
      xvfb_->Signal(SIGTERM);
      xvfb_->Wait(5s);
    }
  }

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }
  std::string Variable() const { return "DISPLAY=" + name_; }
  int width() const { return width_; }
  int height() const { return height_; }

  Picture Screen(const Rect& area) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                              area.width, area.height, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    Picture picture{area.width, area.height, {}};
    picture.rgb.reserve(3 * static_cast<std::size_t>(area.width) * area.height);
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        picture.rgb += static_cast<char>((pixel & image->red_mask) >> 16);
        picture.rgb += static_cast<char>((pixel & image->green_mask) >> 8);
        picture.rgb += static_cast<char>(pixel & image->blue_mask);
      }
    }
    XDestroyImage(image);
    return picture;
  }

  // The first window of this class at any depth below the root: window
  // managers put the program's own window inside a frame of theirs.
  Window FindByClass(const std::string& wanted) const {
    return FindByClass(DefaultRootWindow(display_), wanted);
  }

  bool Viewable(Window window) const {
    XWindowAttributes attributes{};
    return window != None && XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // Where the window is on the screen, and its size, as the server has
  // them now.
  Rect Geometry(Window window) const {
    XWindowAttributes attributes{};
    if (window == None || !XGetWindowAttributes(display_, window, &attributes)) return {};
    Rect rect{0, 0, attributes.width, attributes.height};
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rect.x,
                          &rect.y, &child);
    return rect;
  }

  void Key(std::initializer_list<KeySym> held_together) {
    for (const KeySym key : held_together) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, 0);
    }
    for (auto key = std::rbegin(held_together); key != std::rend(held_together); ++key) {
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, 0);
    }
    XSync(display_, False);
  }
  void Click(unsigned int button) {
    XTestFakeButtonEvent(display_, button, True, 0);
    XTestFakeButtonEvent(display_, button, False, 0);
    XSync(display_, False);
  }
  void Move(int x, int y) {
    XTestFakeMotionEvent(display_, 0, x, y, 0);
    XSync(display_, False);
  }

 private:
  Window FindByClass(Window parent, const std::string& wanted) const {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint)) {
        if (hint.res_class != nullptr && wanted == hint.res_class) found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    for (unsigned int i = 0; i < count && found == None; ++i) {
      found = FindByClass(children[i], wanted);
    }
    XFree(children);
    return found;
  }

  TempFolder folder_;
  int width_;
  int height_;
  std::unique_ptr<Child> xvfb_;
  std::string name_;
  Display* display_ = nullptr;
};

// The first Wayland socket that appears in a runtime folder.
inline std::string WaylandSocketIn(const std::string& folder) {
  std::string found;
  WaitUntil(
      [&] {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) return false;
        while (const dirent* entry = readdir(dir)) {
          const std::string name = entry->d_name;
          if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
            found = name;
          }
        }
        closedir(dir);
        return !found.empty();
      },
      15s);
  return found;
}

// sway on wlroots' headless back end, drawing with pixman, with one output
// of the given mode and scale. sway will not run as root, so it runs as
// nobody, with a runtime folder of that user's; root's clients reach its
// socket all the same.
class Sway {
 public:
  static constexpr uid_t kNobody = 65534;

  Sway(int width, int height, const std::string& scale,
       const std::string& extra_config = "") {
    // nobody must get through the test's folder to its own.
    chmod(folder_.path().c_str(), 0755);
    runtime_ = folder_ / "runtime";
    mkdir(runtime_.c_str(), 0700);
    chown(runtime_.c_str(), kNobody, kNobody);
    {
      std::ofstream config(folder_ / "config");
      config << "xwayland disable\n"
             << "output HEADLESS-1 mode " << width << "x" << height
             << " position 0 0 scale " << scale << "\n"
             << extra_config;
    }
    chmod((folder_ / "config").c_str(), 0644);
    sway_ = std::make_unique<Child>(
        std::vector<std::string>{"setpriv", "--reuid=" + std::to_string(kNobody),
                                 "--regid=" + std::to_string(kNobody), "--clear-groups",
                                 // The change of user clears the parent-death
                                 // signal that Child sets.
                                 "--pdeathsig=KILL", "sway", "-c", folder_ / "config"},
        std::vector<std::string>{"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "XDG_RUNTIME_DIR=" + runtime_,
                                 "HOME=" + runtime_, "DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK",
                                 "DBUS_SESSION_BUS_ADDRESS"},
        folder_ / "sway.log", -1, nullptr, /*quiet=*/true);
    socket_ = WaylandSocketIn(runtime_);
  }
  ~Sway() {
    if (sway_) {
      sway_->Signal(SIGTERM);
      sway_->Wait(5s);
    }
  }

  bool ok() { return !socket_.empty() && sway_->Running(); }
  std::string Log() const { return ReadFile(folder_ / "sway.log"); }

  // What a client needs to reach this compositor, and only this one.
  std::vector<std::string> ClientEnvironment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_, "DISPLAY"};
  }

  // The whole layout in physical pixels.
  Picture Screen() const {
    TempFolder shot;
    if (RunToEnd({"grim", "-t", "ppm", shot / "screen.ppm"}, ClientEnvironment()) != 0) {
      return {};
    }
    return ReadPpm(shot / "screen.ppm");
  }

  bool Command(const std::string& command) const {
    return RunToEnd({"swaymsg", "-s", IpcSocket(), command}) == 0;
  }

  // Keys pressed and released one after the other on a virtual keyboard
  // that lives as long as the command; the pause lets clients bind the new
  // keyboard first.
  bool Keys(const std::vector<std::string>& keysyms) const {
    std::vector<std::string> argv{"wtype", "-s", "700"};
    for (const std::string& keysym : keysyms) {
      argv.push_back("-k");
      argv.push_back(keysym);
    }
    return RunToEnd(argv, ClientEnvironment()) == 0;
  }

  // The pointer moved to x,y of a layout of that size (in logical points),
  // and the buttons ("left", "right", "middle") clicked there.
  bool Click(int x, int y, int layout_width, int layout_height,
             const std::vector<std::string>& buttons) const {
    std::vector<std::string> argv{ZIMBREL_TEST_POINTER, "-s", "700", std::to_string(x),
                                  std::to_string(y), std::to_string(layout_width),
                                  std::to_string(layout_height)};
    argv.insert(argv.end(), buttons.begin(), buttons.end());
    return RunToEnd(argv, ClientEnvironment()) == 0;
  }

 private:
  std::string IpcSocket() const {
    DIR* dir = opendir(runtime_.c_str());
    std::string found;
    while (const dirent* entry = dir ? readdir(dir) : nullptr) {
      if (std::string(entry->d_name).rfind("sway-ipc.", 0) == 0) found = entry->d_name;
    }
    if (dir) closedir(dir);
    return runtime_ + "/" + found;
  }

  TempFolder folder_;
  std::string runtime_;
  std::unique_ptr<Child> sway_;
  std::string socket_;
};

// weston in a window of an X server, drawing with pixman, at an integer
// scale: its window is the output's size in physical pixels, at the top
// left of the X screen.
class NestedWeston {
 public:
  NestedWeston(const XServer& x, int width, int height, int scale) {
    runtime_ = folder_ / "runtime";
    mkdir(runtime_.c_str(), 0700);
    weston_ = std::make_unique<Child>(
        std::vector<std::string>{"weston", "--backend=x11-backend.so", "--use-pixman",
                                 "--width=" + std::to_string(width / scale),
                                 "--height=" + std::to_string(height / scale),
                                 "--scale=" + std::to_string(scale), "--socket=wayland-0",
                                 "--idle-time=0", "--no-config"},
        std::vector<std::string>{x.Variable(), "XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY",
                                 "DBUS_SESSION_BUS_ADDRESS"},
        folder_ / "weston.log", -1, nullptr, /*quiet=*/true);
    socket_ = WaylandSocketIn(runtime_);
  }
  ~NestedWeston() {
    if (weston_) {
      weston_->Signal(SIGTERM);
      weston_->Wait(5s);
    }
  }

  bool ok() { return !socket_.empty() && weston_->Running(); }
  std::string Log() const { return ReadFile(folder_ / "weston.log"); }
  std::vector<std::string> ClientEnvironment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_, "DISPLAY"};
  }

 private:
  TempFolder folder_;
  std::string runtime_;
  std::unique_ptr<Child> weston_;
  std::string socket_;
};

// zimbrel itself, with standard error kept.
class Program {
 public:
  explicit Program(const std::vector<std::string>& environment)
      : child_({ZIMBREL}, environment, folder_ / "stderr") {}
  Child& child() { return child_; }
  std::string Said() const { return ReadFile(folder_ / "stderr"); }

  // CPU ticks spent over a second of doing nothing.
  long IdleTicks() {
    const long before = child_.CpuTicks();
    std::this_thread::sleep_for(1s);
    return child_.CpuTicks() - before;
  }

 private:
  TempFolder folder_;
  Child child_;
};

}  // namespace zimbrel::testing

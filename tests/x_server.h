// An X server of the test's own (Xvfb) for the end-to-end tests: the screen
// read back in pixels, keys and clicks through the XTest extension.
#pragma once

#include "tests/desktop.h"

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace zimbrel::testing {

// The screen, keys, clicks and pointer of any X server through the test's
// own connection: XServer's Xvfb, or the servers other tests start.
inline Picture ReadScreen(Display* display, const Rect& area) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width,
                            area.height, AllPlanes, ZPixmap);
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

inline void PressKeys(Display* display, std::initializer_list<KeySym> held_together) {
  for (const KeySym key : held_together) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
  }
  for (auto key = std::rbegin(held_together); key != std::rend(held_together); ++key) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, 0);
  }
  XSync(display, False);
}

inline void ClickButton(Display* display, unsigned int button) {
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 0);
  XSync(display, False);
}

inline void MovePointer(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, 0, x, y, 0);
  XSync(display, False);
}

// An X server of its own, on a display number it picks itself, with one
// screen of the given size and depth.
class XServer {
 public:
  XServer(int width, int height, int depth = 24) : width_(width), height_(height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x" +
                                     std::to_string(depth),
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

  // The server gone at once, as when it crashes; the test's own connection
  // is closed first.
  void Kill() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    xvfb_->Signal(SIGKILL);
    xvfb_->Wait(5s);
    xvfb_.reset();
  }

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }
  std::string Variable() const { return "DISPLAY=" + name_; }
  int width() const { return width_; }
  int height() const { return height_; }

  Picture Screen(const Rect& area) const { return ReadScreen(display_, area); }

  // What a window shows, read in its own visual: a TrueColor pixel by its
  // masks, any other by its colormap's entry.
  Picture WindowPicture(Window window) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    const int width = attributes.width;
    const int height = attributes.height;
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    const Visual* visual = attributes.visual;
    std::map<unsigned long, std::string> colours;  // pixel to its three bytes
    const auto channel = [](unsigned long pixel, unsigned long mask) {
      if (mask == 0) return '\0';
      const int shift = __builtin_ctzl(mask);
      const unsigned long top = mask >> shift;
      return static_cast<char>((((pixel & mask) >> shift) * 255 + top / 2) / top);
    };
    Picture picture{width, height, {}};
    picture.rgb.reserve(3 * static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        auto [colour, added] = colours.try_emplace(pixel);
        if (added) {
          if (visual->c_class == TrueColor) {
            colour->second = {channel(pixel, visual->red_mask),
                              channel(pixel, visual->green_mask),
                              channel(pixel, visual->blue_mask)};
          } else {
            XColor entry{};
            entry.pixel = pixel;
            XQueryColor(display_, attributes.colormap, &entry);
            colour->second = {static_cast<char>(entry.red >> 8),
                              static_cast<char>(entry.green >> 8),
                              static_cast<char>(entry.blue >> 8)};
          }
        }
        picture.rgb += colour->second;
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

  void Key(std::initializer_list<KeySym> held_together) { PressKeys(display_, held_together); }
  void Click(unsigned int button) { ClickButton(display_, button); }
  void Move(int x, int y) { MovePointer(display_, x, y); }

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

}  // namespace zimbrel::testing

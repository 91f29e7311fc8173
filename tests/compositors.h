// Wayland compositors for the end-to-end tests, each started by the test
// that needs it and gone with it: the screen read back in physical pixels,
// input through the compositor's own virtual devices.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include "tests/desktop.h"
#include "tests/x_server.h"

// The suites that click on Wayland or read an output back build clients of
// their own and say where; the others never use them.
#ifndef ZIMBREL_TEST_POINTER
#define ZIMBREL_TEST_POINTER "zimbrel-test-pointer"
#endif
#ifndef ZIMBREL_TEST_SCREENCOPY
#define ZIMBREL_TEST_SCREENCOPY "zimbrel-test-screencopy"
#endif
#ifndef ZIMBREL_TEST_SCREENCAST
#define ZIMBREL_TEST_SCREENCAST "zimbrel-test-screencast"
#endif

namespace zimbrel::testing {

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
// of the given mode and scale; more come with Command("create_output").
// sway will not run as root: then it runs as nobody, with a runtime folder
// of that user's (root's clients reach its socket all the same); anyone
// else runs it as themselves.
class Sway {
 public:
  static constexpr uid_t kNobody = 65534;

  Sway(int width, int height, const std::string& scale,
       const std::string& extra_config = "") {
    const bool as_root = geteuid() == 0;
    runtime_ = folder_ / "runtime";
    mkdir(runtime_.c_str(), 0700);
    if (as_root) {
      // nobody must get through the test's folder to its own.
      chmod(folder_.path().c_str(), 0755);
      // Without it sway cannot start, and ok() says so.
      if (chown(runtime_.c_str(), kNobody, kNobody) != 0) return;
    }
    {
      std::ofstream config(folder_ / "config");
      config << "xwayland disable\n"
             << "output HEADLESS-1 mode " << width << "x" << height
             << " position 0 0 scale " << scale << "\n"
             << extra_config;
    }
    chmod((folder_ / "config").c_str(), 0644);
    std::vector<std::string> argv{"sway", "-c", folder_ / "config"};
    if (as_root) {
      argv.insert(argv.begin(),
                  {"setpriv", "--reuid=" + std::to_string(kNobody),
                   "--regid=" + std::to_string(kNobody), "--clear-groups",
                   // The change of user clears the parent-death signal that
                   // Child sets.
                   "--pdeathsig=KILL"});
    }
    sway_ = std::make_unique<Child>(
        argv,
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
  const std::string& socket() const { return socket_; }
  // Gone at once, as a compositor that crashes.
  void Kill() {
    sway_->Signal(SIGKILL);
    sway_->Wait(5s);
  }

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

  // One output (HEADLESS-2) at its own size in physical pixels, one to
  // one; grim rescales an output at a fractional scale.
  Picture Output(const std::string& name) const {
    TempFolder shot;
    if (RunToEnd({ZIMBREL_TEST_SCREENCOPY, name, shot / "output.ppm"}, ClientEnvironment()) !=
        0) {
      return {};
    }
    return ReadPpm(shot / "output.ppm");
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

// weston, drawing with pixman, on a runtime folder of its own; how it shows
// its output is the back end's.
class Weston {
 public:
  ~Weston() {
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

 protected:
  // `backend` are the back end's arguments, `display` the X display it
  // draws in, if any.
  Weston(const std::vector<std::string>& backend, const std::string& display) {
    runtime_ = folder_ / "runtime";
    mkdir(runtime_.c_str(), 0700);
    std::vector<std::string> argv{"weston", "--use-pixman", "--socket=wayland-0",
                                  "--idle-time=0", "--no-config"};
    argv.insert(argv.begin() + 1, backend.begin(), backend.end());
    weston_ = std::make_unique<Child>(
        argv,
        std::vector<std::string>{display, "XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY",
                                 "DBUS_SESSION_BUS_ADDRESS"},
        folder_ / "weston.log", -1, nullptr, /*quiet=*/true);
    socket_ = WaylandSocketIn(runtime_);
  }

 private:
  TempFolder folder_;
  std::string runtime_;
  std::unique_ptr<Child> weston_;
  std::string socket_;
};

// weston in a window of an X server, at an integer scale: its window is the
// output's size in physical pixels, at the top left of the X screen.
class NestedWeston : public Weston {
 public:
  NestedWeston(const XServer& x, int width, int height, int scale)
      : Weston({"--backend=x11-backend.so", "--width=" + std::to_string(width / scale),
                "--height=" + std::to_string(height / scale),
                "--scale=" + std::to_string(scale)},
               x.Variable()) {}
};

// weston on its headless back end: a compositor without a seat, as a
// locker's nested compositor is.
class HeadlessWeston : public Weston {
 public:
  HeadlessWeston() : Weston({"--backend=headless-backend.so"}, "DISPLAY") {}
};

// GNOME's mutter, headless, with virtual monitors ("1280x720") side by
// side, on a session bus of its own: a compositor without layer shell and
// without idle notices. With `cast`, PipeWire and its session manager run
// beside it, and Monitor reads a monitor back.
class HeadlessMutter {
 public:
  HeadlessMutter(int width, int height)
      : HeadlessMutter({std::to_string(width) + "x" + std::to_string(height)}) {}
  explicit HeadlessMutter(const std::vector<std::string>& monitors, bool cast = false) {
    runtime_ = folder_ / "runtime";
    mkdir(runtime_.c_str(), 0700);
    if (cast) {
      for (const char* service : {"pipewire", "wireplumber"}) {
        services_.push_back(std::make_unique<Child>(
            std::vector<std::string>{service},
            std::vector<std::string>{bus_.Variable(), "XDG_RUNTIME_DIR=" + runtime_,
                                     "HOME=" + runtime_},
            folder_ / (std::string(service) + ".log"), -1, nullptr, /*quiet=*/true));
      }
    }
    std::vector<std::string> argv{"mutter", "--headless", "--wayland", "--no-x11",
                                  "--wayland-display=wayland-0"};
    for (const std::string& monitor : monitors) {
      argv.push_back("--virtual-monitor");
      argv.push_back(monitor);
    }
    mutter_ = std::make_unique<Child>(
        argv,
        std::vector<std::string>{bus_.Variable(), "XDG_RUNTIME_DIR=" + runtime_,
                                 "HOME=" + runtime_, "DISPLAY", "WAYLAND_DISPLAY"},
        folder_ / "mutter.log", -1, nullptr, /*quiet=*/true);
    socket_ = WaylandSocketIn(runtime_);
  }
  ~HeadlessMutter() {
    if (mutter_) {
      mutter_->Signal(SIGTERM);
      mutter_->Wait(5s);
    }
    for (const auto& service : services_) {
      service->Signal(SIGTERM);
      service->Wait(5s);
    }
  }

  bool ok() { return !socket_.empty() && mutter_->Running(); }
  std::string Log() const { return ReadFile(folder_ / "mutter.log"); }
  std::vector<std::string> ClientEnvironment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_, "DISPLAY"};
  }
  // Where its idle monitor and remote desktop are served.
  const SessionBus& bus() const { return bus_; }

  // One monitor (Meta-1 is the second) as cast, expected at this size in
  // pixels: nothing when the cast fails or is of another size.
  Picture Monitor(const std::string& connector, int width, int height) const {
    TempFolder shot;
    if (RunToEnd({ZIMBREL_TEST_SCREENCAST, connector, shot / "monitor.rgb"},
                 {bus_.Variable(), "XDG_RUNTIME_DIR=" + runtime_}) != 0) {
      return {};
    }
    Picture picture{width, height, ReadFile(shot / "monitor.rgb")};
    if (picture.rgb.size() != 3 * static_cast<std::size_t>(width) * height) return {};
    return picture;
  }

 private:
  TempFolder folder_;
  SessionBus bus_;
  std::string runtime_;
  std::vector<std::unique_ptr<Child>> services_;
  std::unique_ptr<Child> mutter_;
  std::string socket_;
};

}  // namespace zimbrel::testing

// Windows programs under Wine for the end-to-end tests: an X server with
// several monitors of different sizes (Xorg's dummy driver), a Wine prefix of
// the test's own, `wine PROGRAM` as a Child, and waiting for its windows.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/x_server.h"

namespace zimbrel::testing {

// The standard output of a short command; empty when it fails or hangs.
inline std::string CommandOutput(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment = {}) {
  TempFolder folder;
  const std::string out_path = folder / "stdout";
  Child command(
      argv, environment, folder / "stderr", -1,
      [&out_path] {
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
      });
  if (command.Wait(20s) != 0) return {};
  return ReadFile(out_path);
}

// An Xorg configuration for the dummy driver with one output per monitor,
// DUMMY0 (the primary) at monitors[0] and so on, each with its mode from the
// start. Setting the modes later with xrandr is not enough for Wine 8: the
// dummy driver (0.4.0) reports an output connected only from its first mode
// set on, the server keeps the old "disconnected" until a client asks it to
// probe again, and Wine reads the outputs without probing, so it sees one
// monitor. Outputs enabled here are set up and probed before the first client.
inline std::string DummyConfig(const std::vector<Rect>& monitors) {
  int right = 0;
  int bottom = 0;
  std::vector<std::pair<int, int>> sizes;
  for (const Rect& monitor : monitors) {
    right = std::max(right, monitor.x + monitor.width);
    bottom = std::max(bottom, monitor.y + monitor.height);
    if (std::find(sizes.begin(), sizes.end(), std::pair{monitor.width, monitor.height}) ==
        sizes.end()) {
      sizes.emplace_back(monitor.width, monitor.height);
    }
  }
  const auto name = [](int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
  };
  std::ostringstream config;
  // No input devices of the machine: the tests type through XTest.
  config << "Section \"ServerFlags\"\n"
         << "  Option \"AutoAddDevices\" \"false\"\n"
         << "  Option \"AutoEnableDevices\" \"false\"\n"
         << "  Option \"DontVTSwitch\" \"true\"\n"
         << "EndSection\n";
  // The driver refuses a screen its video memory cannot hold; rows are
  // padded to 256 pixels.
  const long video_kb = (right + 255) / 256 * 256L * bottom * 4 / 1024 + 1024;
  config << "Section \"Device\"\n  Identifier \"card\"\n  Driver \"dummy\"\n"
         << "  VideoRam " << video_kb << "\n";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    config << "  Option \"monitor-DUMMY" << i << "\" \"monitor" << i << "\"\n";
  }
  config << "EndSection\n";
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& monitor = monitors[i];
    // Sync ranges wide enough for any mode; blanking unlike the reduced
    // blanking that Xorg refuses without the monitor's consent.
    config << "Section \"Monitor\"\n  Identifier \"monitor" << i << "\"\n"
           << "  HorizSync 1-1000\n  VertRefresh 1-1000\n";
    for (const auto& [width, height] : sizes) {
      const int total_width = width + 224;
      const int total_height = height + 30;
      config << "  Modeline \"" << name(width, height) << "\" "
             << total_width * total_height * 60 / 1e6 << " " << width << " "
             << width + 24 << " " << width + 56 << " " << total_width << " " << height << " "
             << height + 3 << " " << height + 8 << " " << total_height << "\n";
    }
    config << "  Option \"PreferredMode\" \"" << name(monitor.width, monitor.height) << "\"\n"
           << "  Option \"Position\" \"" << monitor.x << " " << monitor.y << "\"\n"
           << "  Option \"Enable\" \"true\"\n"
           << (i == 0 ? "  Option \"Primary\" \"true\"\n" : "") << "EndSection\n";
  }
  config << "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"card\"\n"
         << "  Monitor \"monitor0\"\n  DefaultDepth 24\n"
         << "  SubSection \"Display\"\n    Depth 24\n"
         << "    Virtual " << right << " " << bottom << "\n    Modes";
  for (const auto& [width, height] : sizes) config << " \"" << name(width, height) << "\"";
  config << "\n  EndSubSection\nEndSection\n";
  return config.str();
}

// An X server of its own with one RandR output per monitor (Xvfb has only
// one), on a display number it picks itself.
class DummyXServer {
 public:
  // The server itself: the `Xorg` on PATH may be a set-user-id wrapper,
  // which takes a configuration only from the system's folders and puts
  // another process between the test and the server.
  static constexpr const char* kXorg = "/usr/lib/xorg/Xorg";

  explicit DummyXServer(std::vector<Rect> monitors) : monitors_(std::move(monitors)) {
    std::filesystem::create_directory(folder_ / "xorg.conf.d");
    std::ofstream(folder_ / "xorg.conf") << DummyConfig(monitors_);
    int fds[2];
    if (pipe(fds) != 0) return;
    // A seat other than seat0 keeps a server started as root off the
    // virtual terminals; an empty -configdir keeps the machine's
    // configuration snippets out.
    xorg_ = std::make_unique<Child>(
        std::vector<std::string>{kXorg, "-displayfd", std::to_string(fds[1]), "-seat",
                                 "seat-zimbrel-test", "-config", folder_ / "xorg.conf",
                                 "-configdir", folder_ / "xorg.conf.d", "-nolisten", "tcp",
                                 "-noreset", "-logfile", folder_ / "xorg.log"},
        std::vector<std::string>{}, folder_ / "xorg.stderr", fds[1], nullptr, /*quiet=*/true);
    close(fds[1]);
    const std::string number = ReadLine(fds[0], 30s);
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    if (!WaitUntil([this] { return ShowsMonitors(); }, 10s)) return;
    display_ = XOpenDisplay(name_.c_str());
    // A window that went away between two requests is no reason to exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  DummyXServer(const DummyXServer&) = delete;
  DummyXServer& operator=(const DummyXServer&) = delete;
  ~DummyXServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (xorg_) {
      xorg_->Signal(SIGTERM);
      xorg_->Wait(5s);
    }
  }

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }
  std::string Variable() const { return "DISPLAY=" + name_; }
  const std::vector<Rect>& monitors() const { return monitors_; }
  // The server's log, to say why it did not come up.
  std::string Log() const { return ReadFile(folder_ / "xorg.log"); }

  Picture Screen(const Rect& area) const { return ReadScreen(display_, area); }
  void Key(std::initializer_list<KeySym> held_together) { PressKeys(display_, held_together); }
  void Click(unsigned int button) { ClickButton(display_, button); }
  void Move(int x, int y) { MovePointer(display_, x, y); }

 private:
  // Whether RandR shows each output connected and at its place. `xrandr`
  // without --current makes the server probe the outputs again.
  bool ShowsMonitors() const {
    const std::string outputs = CommandOutput({"xrandr"}, {Variable()});
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
      const Rect& monitor = monitors_[i];
      std::ostringstream line;
      line << "\nDUMMY" << i << " connected " << (i == 0 ? "primary " : "") << monitor.width
           << "x" << monitor.height << "+" << monitor.x << "+" << monitor.y << " ";
      if (outputs.find(line.str()) == std::string::npos) return false;
    }
    return true;
  }

  TempFolder folder_;
  std::vector<Rect> monitors_;
  std::unique_ptr<Child> xorg_;
  std::string name_;
  Display* display_ = nullptr;
};

// A fresh Wine prefix in a folder of the test's own, removed at the end,
// with every Wine process of it ended first.
class WinePrefix {
 public:
  WinePrefix() {
    // Made without a display: the first program's desktop reads the
    // monitors of its own display. Its note that the 32-bit rundll32 is
    // missing (c0000135) is harmless on a 64-bit-only Wine.
    Child boot({"wineboot", "-i"}, Environment(""), folder_ / "wineboot.log", -1, nullptr,
               /*quiet=*/true);
    const bool booted = boot.Wait(180s) == 0;
    // The services wineboot starts may still be starting as it returns: let
    // them come up before the server is ended, or one waits on it for ever.
    // The Wine server writes the registry out only as it ends.
    Child({"wineserver", "-w"}, Environment(""), "", -1, nullptr, true).Wait(60s);
    End();
    ok_ = booted && std::filesystem::exists(path() + "/system.reg");
  }
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;
  ~WinePrefix() {
    End();
    RemoveServerFolder();
  }

  bool ok() const { return ok_; }
  std::string path() const { return folder_ / "prefix"; }

  // What every Wine command of this prefix runs with, on `display` (none
  // when empty).
  std::vector<std::string> Environment(const std::string& display) const {
    return {"WINEPREFIX=" + path(),
            // Wine's own notes and warnings silenced; the program's
            // standard error stays.
            "WINEDEBUG=-all",
            // No Mono or Gecko installer offered, and no menu entries or
            // file associations written into the user's home.
            "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
            // Debian's Wine makes its server's folder under TMPDIR and
            // finds it again by a name kept in the prefix, so every command
            // of the prefix needs the same TMPDIR; Debian 13's Wine 10
            // aborts at start ("free(): invalid pointer") whenever TMPDIR
            // is set at all. Unset, it is /tmp: RemoveServerFolder.
            "TMPDIR",
            display.empty() ? std::string("DISPLAY") : "DISPLAY=" + display,
            "WAYLAND_DISPLAY"};
  }

  // Ends the Wine server and with it every process of the prefix (the
  // programs, explorer, services, winedevice, plugplay...), and waits until
  // the server is gone.
  void End() {
    const std::string log = folder_ / "wineserver.log";
    Child({"wineserver", "-k"}, Environment(""), log, -1, nullptr, true).Wait(20s);
    Child({"wineserver", "-w"}, Environment(""), log, -1, nullptr, true).Wait(20s);
  }

 private:
  // The server's folder that Debian's Wine leaves in /tmp, named in the
  // prefix's file "wineserver"; removed once the server has ended.
  void RemoveServerFolder() const {
    const std::string name = ReadFile(path() + "/wineserver");
    if (name.starts_with("wine-") && name.find('/') == std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove_all("/tmp/" + name, ignored);
    }
  }

  TempFolder folder_;
  bool ok_ = false;
};

// The Wine processes of a prefix for one X server: none from before when it
// starts, none left when it ends. A Wine server keeps the screen of the
// display it started on and shows it to every later program, even on
// another server that got the same display number. Declare the session
// after its X server, so that it ends first.
class WineSession {
 public:
  WineSession(WinePrefix& prefix, std::string display)
      : prefix_(prefix), display_(std::move(display)) {
    prefix_.End();
    // A server that stays until the session ends it. One left to end by
    // itself begins to shut down 3 s after its last program ended, closing
    // the socket that programs connect to, and a program connecting just
    // then is cut off at its start ("wine client error:0: recvmsg:
    // Connection reset by peer", once in Debian 13's Wine 10).
    Child({"wineserver", "-p"}, prefix_.Environment(display_), "", -1, nullptr, true).Wait(20s);
  }
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;
  ~WineSession() { prefix_.End(); }

  // `wine PROGRAM ARGUMENTS...` on the session's display: its exit code is
  // the program's. Programs run together share the session's Wine server.
  std::unique_ptr<Child> Run(std::vector<std::string> argv,
                             const std::string& stderr_path = "") {
    argv.insert(argv.begin(), "wine");
    return std::make_unique<Child>(argv, prefix_.Environment(display_), stderr_path);
  }

 private:
  WinePrefix& prefix_;
  std::string display_;
};

// The program's windows on screen now, with where they are: Wine gives each
// window of a program the class of the program's file name ("zimbrel.exe").
// A window manager puts them inside frames of its own, so every depth is
// searched.
inline void FindProgramWindows(Display* display, Window parent, const std::string& wanted,
                               std::vector<std::pair<Window, Rect>>& found) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(display, children[i], &hint)) {
      name = hint.res_name != nullptr ? hint.res_name : "";
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    XWindowAttributes attributes{};
    if (name != wanted) {
      FindProgramWindows(display, children[i], wanted, found);
    } else if (XGetWindowAttributes(display, children[i], &attributes) &&
               attributes.map_state == IsViewable) {
      Rect rect{0, 0, attributes.width, attributes.height};
      Window child = 0;
      XTranslateCoordinates(display, children[i], root, 0, 0, &rect.x, &rect.y, &child);
      found.emplace_back(children[i], rect);
    }
  }
  XFree(children);
}

inline std::vector<std::pair<Window, Rect>> ProgramWindows(Display* display,
                                                           const std::string& program) {
  std::string wanted = std::filesystem::path(program).filename().string();
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  std::vector<std::pair<Window, Rect>> found;
  FindProgramWindows(display, DefaultRootWindow(display), wanted, found);
  return found;
}

// Waits until each of `areas` is exactly the place of a window of the
// program (a window per monitor, say, or one over the whole screen).
inline bool WaitUntilShown(Display* display, const std::string& program,
                           const std::vector<Rect>& areas, std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        const auto windows = ProgramWindows(display, program);
        return std::all_of(areas.begin(), areas.end(), [&](const Rect& area) {
          return std::any_of(windows.begin(), windows.end(),
                             [&](const auto& window) { return window.second == area; });
        });
      },
      limit);
}

}  // namespace zimbrel::testing
